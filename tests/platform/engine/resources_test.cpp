/*
 * Checks that JSON files under a root folder become object hierarchies and shared data assets, and
 * that bad files are refused with a message naming the place. Local types cover the field kinds
 * the loader handles, and RegisterTestTypes ties their members to JSON keys before anything is
 * loaded. Instantiate goes through a cached template, sets fields and references, applies
 * overrides to nested instances, and lets hooks run last; Load returns one shared object per path.
 * Hooks write to a global list and errors to a fixture list, which the tests compare with expected
 * order and text. The root is process-wide state, so the fixture sets it and puts it back.
 */
#include "platform/engine/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace platform;

namespace {

std::vector<std::string> g_hooks;  // "Name.Awake" / "Name.OnEnable" in call order

enum class TestMood { Calm = 0, Angry = 1, Sleepy = 2 };
enum class TestRopeType { Rope = 0, Hook = 1, Donut = 2 };
// Not registered with the type registry, so it has no names to look up; the config test expects
// the integer 7 to arrive unchanged.
enum class Unnamed { A = 0, B = 5 };

struct TestMaterial : DataAsset {
  Color color;
  float shininess = 0;
};

// Holds assets that are themselves loaded by path, and can hold another set, so assets can refer
// to each other. OnLoad counts its calls, which shows how often the object was really loaded.
struct TestMaterialSet : DataAsset {
  std::shared_ptr<TestMaterial> Rope, Saw;
  std::vector<std::shared_ptr<TestMaterial>> All;
  std::shared_ptr<TestMaterialSet> Nested;
  int loads = 0;
  void OnLoad() override { ++loads; }
};

// A plain value type, neither asset nor component: its fields are read in place inside the type
// that holds it.
struct Tuning {
  float Speed = 1;
  Vector3 Offset;
  std::vector<int> Ids;
};
struct TintedTuning : Tuning {
  Color Tint;
};

struct TestRigidbody : Component {
  float mass = 1;
  // Counts the setter's calls, so a test can tell that the loader went through setMass once and
  // did not write the member directly.
  int setterCalls = 0;
  void setMass(float m) {
    mass = m;
    ++setterCalls;
  }
};

struct TestCapturer : Component {
  Handle<TestRigidbody> MotherRigidBody;
};

struct TestLink : Component {
  // -1 marks a value the file did not set, which the override checks rely on.
  int Index = -1;
  Handle<TestLink> Next;
};

// Derives from a registered component, so its fields include the base's, and a search for TestLink
// finds it too.
struct TestHead : TestLink {
  Handle<TestCapturer> Capturer;
  // A raw pointer next to the handles, as the loader must fill both forms of reference.
  TestRigidbody* Collider = nullptr;
  Handle<GameObject> Mesh;
  bool awakeSawCapturer = false;
  void Awake() override {
    // Recorded inside the hook, since a check made after Instantiate returns could not tell
    // whether the reference was set before or after Awake.
    awakeSawCapturer = Capturer.IsAlive();
    g_hooks.push_back(gameObject()->name() + ".Awake");
  }
  void OnEnable() override { g_hooks.push_back(gameObject()->name() + ".OnEnable"); }
};

// Has a field for most kinds the loader can read, from numbers and enums to lists, records,
// assets, templates and references by object, transform or component.
struct TestRope : Component {
  Handle<TestHead> beginHead;
  TestHead* EndHead = nullptr;
  std::vector<Handle<TestLink>> RopeParts;
  int RopeLenght = 15;
  TestMood mood = TestMood::Calm;
  std::shared_ptr<TestMaterial> Material;
  Tuning tuning;
  Handle<GameObject> Mesh;
  Handle<Transform> Anchor;
  Handle<TestCapturer> Capturer;
  TemplateRef PartTemplate;
  std::string Label;
  // The narrow type gives the range check something to refuse: 200 fits, while 300 must fail
  // instead of wrapping round to 44.
  uint8_t Byte = 0;
  double Weight = 0;
  Vector2 Size;
  Quaternion Tilt;
  // Starts with a value, so the level test can tell that loading emptied it and did not just skip
  // it.
  std::optional<int> maybe = 3;
  std::map<std::string, float> weights;

  // What Awake saw: references must be wired before any hook runs.
  bool awakeSawHeads = false;
  size_t awakePartsAlive = 0;
  bool awakeSawMaterial = false;
  void Awake() override {
    // The later terms rely on the earlier ones: beginHead is followed only once it is known to be
    // alive.
    awakeSawHeads = beginHead.IsAlive() && EndHead != nullptr && beginHead->Index == -1;
    for (auto& p : RopeParts) awakePartsAlive += p.IsAlive() ? 1 : 0;
    awakeSawMaterial = Material != nullptr;
    g_hooks.push_back(gameObject()->name() + ".Awake");
  }
  void OnEnable() override { g_hooks.push_back(gameObject()->name() + ".OnEnable"); }
};

struct TestPaint : Component {
  std::shared_ptr<TestMaterial> Material;
};

struct TestConfig : DataAsset {
  TestRopeType RopeType = TestRopeType::Rope;
  Unnamed Fallback = Unnamed::A;
  Vector3 Offset;
  std::vector<int> ChestSkinIds;
  TintedTuning Tuning;
  std::map<std::string, double> Weights;
  TemplateRef Head;
  // The member above is also called Tuning and hides the type's name here, so the type has to be
  // written with the struct keyword.
  std::vector<struct Tuning> Stages;
  std::shared_ptr<TestMaterial> Nothing;
  // Present so that a file can try to set it: object references have no meaning in an asset, and
  // the loader must refuse them.
  Handle<TestRigidbody> Self;
};

// Gives the registry the JSON name of each type and the member behind each key. SetUp calls this
// before every test, which works because registering the same type under the same name again is
// accepted.
void RegisterTestTypes() {
  TypeRegistry::RegisterEnum<TestMood>(
      "TestMood",
      {{"Calm", TestMood::Calm}, {"Angry", TestMood::Angry}, {"Sleepy", TestMood::Sleepy}});
  TypeRegistry::RegisterEnum<TestRopeType>(
      "TestRopeType",
      {{"Rope", TestRopeType::Rope}, {"Hook", TestRopeType::Hook}, {"Donut", TestRopeType::Donut}});
  TypeRegistry::RegisterAsset<TestMaterial>("TestMaterial", [](auto& f) {
    f.Field("color", &TestMaterial::color);
    f.Field("shininess", &TestMaterial::shininess);
  });
  TypeRegistry::RegisterAsset<TestMaterialSet>("TestMaterialSet", [](auto& f) {
    f.Field("Rope", &TestMaterialSet::Rope);
    f.Field("Saw", &TestMaterialSet::Saw);
    f.Field("All", &TestMaterialSet::All);
    f.Field("Nested", &TestMaterialSet::Nested);
  });
  TypeRegistry::RegisterRecord<Tuning>("Tuning", [](auto& f) {
    f.Field("Speed", &Tuning::Speed);
    f.Field("Offset", &Tuning::Offset);
    f.Field("Ids", &Tuning::Ids);
  });
  TypeRegistry::RegisterRecord<TintedTuning>("TintedTuning", [](auto& f) {
    // Adds the fields registered for Tuning, so they sit beside Tint in the JSON. The word
    // template is needed because the type of f is not known until the lambda is instantiated.
    f.template Base<Tuning>();
    f.Field("Tint", &TintedTuning::Tint);
  });
  // Property names a setter where Field names a member, so loading "mass" runs the setter's code.
  TypeRegistry::RegisterComponent<TestRigidbody>(
      "TestRigidbody", [](auto& f) { f.Property("mass", &TestRigidbody::setMass); });
  TypeRegistry::RegisterComponent<TestCapturer>(
      "TestCapturer", [](auto& f) { f.Field("MotherRigidBody", &TestCapturer::MotherRigidBody); });
  TypeRegistry::RegisterComponent<TestLink>("TestLink", [](auto& f) {
    f.Field("Index", &TestLink::Index);
    f.Field("Next", &TestLink::Next);
  });
  TypeRegistry::RegisterComponent<TestHead>("TestHead", [](auto& f) {
    f.template Base<TestLink>();
    f.Field("Capturer", &TestHead::Capturer);
    f.Field("Collider", &TestHead::Collider);
    f.Field("Mesh", &TestHead::Mesh);
  });
  TypeRegistry::RegisterComponent<TestRope>("TestRope", [](auto& f) {
    f.Field("beginHead", &TestRope::beginHead);
    f.Field("EndHead", &TestRope::EndHead);
    f.Field("RopeParts", &TestRope::RopeParts);
    // The key is matched letter by letter, so its spelling has to agree with the files; another
    // spelling is reported as an unknown field.
    f.Field("RopeLenght", &TestRope::RopeLenght);
    f.Field("mood", &TestRope::mood);
    f.Field("Material", &TestRope::Material);
    f.Field("tuning", &TestRope::tuning);
    f.Field("Mesh", &TestRope::Mesh);
    f.Field("Anchor", &TestRope::Anchor);
    f.Field("Capturer", &TestRope::Capturer);
    f.Field("PartTemplate", &TestRope::PartTemplate);
    f.Field("Label", &TestRope::Label);
    f.Field("Byte", &TestRope::Byte);
    f.Field("Weight", &TestRope::Weight);
    f.Field("Size", &TestRope::Size);
    f.Field("Tilt", &TestRope::Tilt);
    f.Field("maybe", &TestRope::maybe);
    f.Field("weights", &TestRope::weights);
  });
  TypeRegistry::RegisterComponent<TestPaint>(
      "TestPaint", [](auto& f) { f.Field("Material", &TestPaint::Material); });
  TypeRegistry::RegisterAsset<TestConfig>("TestConfig", [](auto& f) {
    f.Field("RopeType", &TestConfig::RopeType);
    f.Field("Fallback", &TestConfig::Fallback);
    f.Field("Offset", &TestConfig::Offset);
    f.Field("ChestSkinIds", &TestConfig::ChestSkinIds);
    f.Field("Tuning", &TestConfig::Tuning);
    f.Field("Weights", &TestConfig::Weights);
    f.Field("Head", &TestConfig::Head);
    f.Field("Stages", &TestConfig::Stages);
    f.Field("Nothing", &TestConfig::Nothing);
    f.Field("Self", &TestConfig::Self);
  });
}

const std::string kFixtures = std::string(SOURCE_DIR) + "/tests/platform/engine/fixtures";

// Compares by distance, because positions that went through a turn and a scale carry rounding
// errors.
bool Near(Vector3 a, Vector3 b) {
  return Vector3::Distance(a, b) < 1e-4f;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestTypes();
    Resources::SetRoot(kFixtures);
    g_hooks.clear();
    // Keeps error messages alone, so a test can require an empty list even if something else is
    // logged.
    Debug::SetSink([this](LogChannel ch, std::string_view m) {
      if (ch == LogChannel::Error) errors.emplace_back(m);
    });
  }
  void TearDown() override {
    // The sink captures this fixture and must be removed before it goes away.
    Debug::SetSink(nullptr);
    Resources::SetRoot(ASSETS_DIR);
  }
  std::string AllErrors() const {
    std::string s;
    for (auto& e : errors) s += e + "\n";
    return s;
  }
  // Looks a child up by name and gives null when there is none, so callers assert on the result
  // before using it where a missing child is possible.
  static GameObject* Child(GameObject* go, const std::string& name) {
    Transform* t = go->transform()->Find(name);
    return t ? t->gameObject() : nullptr;
  }

  // Built before SetUp runs, so there is a current engine for Instantiate to create objects in.
  Engine engine;
  std::vector<std::string> errors;
};

TEST_F(ResourcesTest, LevelBuildsHierarchyFieldsAndReferences) {
  GameObject* level = Resources::Instantiate("Levels/Level_1");
  ASSERT_NE(level, nullptr) << AllErrors();
  EXPECT_TRUE(errors.empty()) << AllErrors();
  EXPECT_EQ(level->name(), "Level_1");
  // Stops the test here if the hierarchy is wrong, since the later checks follow pointers to these
  // children.
  ASSERT_EQ(level->transform()->childCount(), 4);
  std::vector<std::string> names;
  for (Transform* c : level->transform()->children()) names.push_back(c->gameObject()->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Base", "Capturer", "Rope", "Saw"}));

  GameObject* rope = Child(level, "Rope");
  GameObject* base = Child(level, "Base");
  GameObject* cap = Child(level, "Capturer");
  EXPECT_EQ(base->layer(), 12);
  EXPECT_EQ(rope->layer(), LayerMask::NameToLayer("Free"));
  EXPECT_TRUE(Near(cap->transform()->localPosition(), {5, 0, 0}));
  EXPECT_TRUE(Near(rope->transform()->localScale(), {2, 2, 1}));
  EXPECT_NEAR(rope->transform()->localEulerAngles().z, 90, 1e-3);

  auto* r = rope->GetComponent<TestRope>();
  ASSERT_NE(r, nullptr);
  // The file's 3 replaces the default of 15, so this value can only come from loading.
  EXPECT_EQ(r->RopeLenght, 3);
  EXPECT_EQ(r->mood, TestMood::Angry);
  EXPECT_EQ(r->Label, "main");
  EXPECT_EQ(r->Byte, 200);
  EXPECT_DOUBLE_EQ(r->Weight, 1.5);
  EXPECT_EQ(r->Size, Vector2(3, 4));
  EXPECT_NEAR(r->Tilt.eulerAngles().z, 45, 1e-3);
  EXPECT_FALSE(r->maybe.has_value());
  EXPECT_EQ(r->weights.at("a"), 1.f);
  EXPECT_EQ(r->tuning.Speed, 4.f);
  EXPECT_EQ(r->tuning.Offset, Vector3(0, 1, 0));
  EXPECT_EQ(r->tuning.Ids, (std::vector<int>{2, 4}));
  EXPECT_EQ(r->PartTemplate.path(), "Prefabs/RopeHead");

  // Links in order, each pointing at the next (forward references).
  ASSERT_EQ(r->RopeParts.size(), 3u);
  // The index, the object's name and the place in the list must agree, which shows that the order
  // in the file is kept.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r->RopeParts[i].IsAlive());
    EXPECT_EQ(r->RopeParts[i]->Index, i);
    EXPECT_EQ(r->RopeParts[i]->gameObject()->name(), "Link" + std::to_string(i));
    EXPECT_EQ(r->RopeParts[i]->tag(), "Rope");
  }
  EXPECT_EQ(r->RopeParts[0]->Next.Get(), r->RopeParts[1].Get());
  EXPECT_EQ(r->RopeParts[1]->Next.Get(), r->RopeParts[2].Get());
  EXPECT_EQ(r->RopeParts[2]->Next, nullptr);

  // A component reference to another object's component, by object id plus type, and by
  // component id; object and transform references.
  auto* capturer = cap->GetComponent<TestCapturer>();
  EXPECT_EQ(capturer->MotherRigidBody.Get(), base->GetComponent<TestRigidbody>());
  EXPECT_EQ(base->GetComponent<TestRigidbody>()->mass, 3.f);
  // Exactly one call: the value is applied once, through the setter.
  EXPECT_EQ(base->GetComponent<TestRigidbody>()->setterCalls, 1);
  EXPECT_EQ(r->Capturer.Get(), capturer);
  EXPECT_EQ(r->Anchor.Get(), cap->transform());

  // The two heads are instances of one nested template, placed under the rope.
  GameObject* head1 = Child(rope, "BeginHead");
  GameObject* head2 = Child(rope, "EndHead");
  ASSERT_NE(head1, nullptr);
  ASSERT_NE(head2, nullptr);
  EXPECT_EQ(r->beginHead.Get(), head1->GetComponent<TestHead>());
  EXPECT_EQ(r->EndHead, head2->GetComponent<TestHead>());
  EXPECT_EQ(head1->tag(), "RopeHead");
  EXPECT_TRUE(Near(head1->transform()->position(), {3, 2, 0}));  // rope pose: turned 90, scaled 2
  EXPECT_TRUE(Near(head2->transform()->localPosition(), {0, 4, 0}));

  // References inside the nested template stay inside its own instance.
  GameObject* collider1 = Child(head1, "Collider");
  GameObject* collider2 = Child(head2, "Collider");
  // Both heads come from the same template, so a reference resolved against the template and not
  // the instance would give both the same collider.
  EXPECT_EQ(head1->GetComponent<TestHead>()->Collider, collider1->GetComponent<TestRigidbody>());
  EXPECT_EQ(head2->GetComponent<TestHead>()->Collider, collider2->GetComponent<TestRigidbody>());
  EXPECT_EQ(collider1->layer(), LayerMask::NameToLayer("ClickLayer"));

  // Overrides: fields (including a reference into the outer level), object props, and values the
  // override leaves alone.
  auto* h1 = head1->GetComponent<TestHead>();
  auto* h2 = head2->GetComponent<TestHead>();
  // This reference leads from the nested instance to an object of the outer level, so the override
  // has to be resolved in the level's own set of ids.
  EXPECT_EQ(h1->Capturer.Get(), capturer);
  EXPECT_EQ(h1->Index, -1);
  EXPECT_EQ(h2->Capturer, nullptr);
  EXPECT_EQ(h2->Index, 0);
  // The override changes one instance. The other collider keeps 1, so the shared template was not
  // modified.
  EXPECT_EQ(collider1->GetComponent<TestRigidbody>()->mass, 9.f);
  EXPECT_EQ(collider2->GetComponent<TestRigidbody>()->mass, 1.f);
  EXPECT_EQ(head1->GetComponent<TestRigidbody>()->mass, 0.5f);
  GameObject* mesh1 = Child(head1, "ShownMesh");
  GameObject* mesh2 = Child(head2, "Mesh");
  ASSERT_NE(mesh1, nullptr);
  EXPECT_TRUE(mesh1->activeSelf());
  EXPECT_FALSE(mesh2->activeSelf());
  EXPECT_NEAR(mesh2->transform()->localEulerAngles().y, 90, 1e-3);
  EXPECT_EQ(h1->Mesh.Get(), mesh1);
  EXPECT_EQ(r->Mesh.Get(), mesh1);  // "head1/mesh" reaches into the instance

  // Additions made to a nested instance by the outer template.
  ASSERT_NE(Child(head2, "Extra"), nullptr);
  auto* added = head2->GetComponent<TestLink>();  // TestHead is a TestLink too, and comes first
  EXPECT_EQ(added, h2);
  auto links = head2->GetComponents<TestLink>();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1]->Index, 99);
  // The added component belongs to the nested head but refers to a link of the outer level.
  EXPECT_EQ(links[1]->Next.Get(), r->RopeParts[0].Get());

  // Component flags.
  EXPECT_FALSE(rope->GetComponent<TestPaint>()->enabled());
}

// Builds the same level again, but looks at what the hooks saw while they ran, not at the finished
// result.
TEST_F(ResourcesTest, AwakeRunsAfterEveryReferenceIsWired) {
  GameObject* level = Resources::Instantiate("Levels/Level_1");
  ASSERT_NE(level, nullptr) << AllErrors();
  auto* r = Child(level, "Rope")->GetComponent<TestRope>();
  EXPECT_TRUE(r->awakeSawHeads);
  // Counted during Awake, so links that come later in the file were already created and connected
  // by then.
  EXPECT_EQ(r->awakePartsAlive, 3u);
  EXPECT_TRUE(r->awakeSawMaterial);
  // The begin head's capturer comes from an override applied after its own template's fields.
  EXPECT_TRUE(Child(Child(level, "Rope"), "BeginHead")->GetComponent<TestHead>()->awakeSawCapturer);
  // Every Awake of the instance before any OnEnable.
  std::vector<std::string> expected{"Rope.Awake",    "BeginHead.Awake",    "EndHead.Awake",
                                    "Rope.OnEnable", "BeginHead.OnEnable", "EndHead.OnEnable"};
  EXPECT_EQ(g_hooks, expected);
}

TEST_F(ResourcesTest, SharedMaterialIsOneInstancePerPath) {
  GameObject* level = Resources::Instantiate("Levels/Level_1");
  ASSERT_NE(level, nullptr) << AllErrors();
  auto rope = Resources::Load<TestMaterial>("Materials/Rope");
  ASSERT_NE(rope, nullptr);
  auto set = Resources::Load<TestMaterialSet>("Data/MaterialSet");
  ASSERT_NE(set, nullptr);
  auto* r = Child(level, "Rope")->GetComponent<TestRope>();
  auto* saw = Child(level, "Saw")->GetComponent<TestPaint>();
  // Comparing shared pointers compares addresses, so these checks prove one shared object, not
  // equal copies.
  EXPECT_EQ(r->Material, rope);
  EXPECT_EQ(saw->Material, rope);
  EXPECT_EQ(set->Rope, rope);
  ASSERT_EQ(set->All.size(), 3u);
  EXPECT_EQ(set->All[0], set->Saw);
  EXPECT_EQ(set->All[1], rope);
  // An empty entry stays in the list as null and is not dropped, which keeps the other positions
  // unchanged.
  EXPECT_EQ(set->All[2], nullptr);
  EXPECT_EQ(rope->color, Color(1, 0, 0, 1));
  EXPECT_EQ(set->Saw->color, Color(0, 0, 1, 0.5f));

  // A theme writes the shared material once; every holder sees it.
  set->Rope->color = Color(0, 1, 0, 1);
  EXPECT_EQ(saw->Material->color, Color(0, 1, 0, 1));
  EXPECT_EQ(r->Material->color, Color(0, 1, 0, 1));

  // A second instance of the level shares it too, and the asset was loaded once.
  GameObject* again = Resources::Instantiate("Levels/Level_1");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, level);
  EXPECT_EQ(Child(again, "Saw")->GetComponent<TestPaint>()->Material, rope);
  // The set refers to the same materials as the level, and a second level does not make it load
  // again.
  EXPECT_EQ(set->loads, 1);
  EXPECT_EQ(Resources::Load<TestMaterialSet>("Data/MaterialSet"), set);
  EXPECT_EQ(Resources::FindLoaded<TestMaterialSet>(), set);
}

TEST_F(ResourcesTest, TemplatesAreParsedOnceAndPlacedByPositionAndParent) {
  auto t = Resources::LoadTemplate("Prefabs/RopeHead");
  ASSERT_NE(t, nullptr);
  // The same pointer comes back, so the file was not parsed a second time.
  EXPECT_EQ(Resources::LoadTemplate("Prefabs/RopeHead"), t);
  EXPECT_EQ(t->rootName(), "RopeHead");
  EXPECT_EQ(t->objectCount(), 3u);
  // Nested instances are counted in full: the root and its 4 children, 3 links, 3 objects for each
  // of the 2 heads, and the added "Extra" make 5 + 3 + 6 + 1 = 15.
  EXPECT_EQ(Resources::LoadTemplate("Levels/Level_1")->objectCount(), 15u);

  GameObject* holder = GameObject::Create("holder");
  holder->transform()->setPosition({10, 0, 0});
  Vector3 at{1, 1, 0};
  // The position is in world space even though a parent is given: with the holder at x = 10, the
  // local position becomes (-9, 1, 0).
  GameObject* a = Resources::Instantiate("Prefabs/RopeHead", &at, holder->transform());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->transform()->parent(), holder->transform());
  EXPECT_TRUE(Near(a->transform()->position(), at));
  // This form takes the template itself with a position and a rotation, and leaves the instance
  // without a parent.
  GameObject* b = Resources::Instantiate(*t, Vector3{0, 3, 0}, Quaternion::Euler(0, 0, 30));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->transform()->parent(), nullptr);
  EXPECT_NEAR(b->transform()->eulerAngles().z, 30, 1e-3);
  // Separate instances have separate internal references.
  EXPECT_NE(a->GetComponent<TestHead>()->Collider, b->GetComponent<TestHead>()->Collider);

  // A variant template: its root is an instance of another template with overrides.
  auto variant = Resources::LoadTemplate("Prefabs/RedHead");
  ASSERT_NE(variant, nullptr) << AllErrors();
  EXPECT_EQ(variant->rootName(), "RedHead");
  GameObject* red = Resources::Instantiate(*variant);
  ASSERT_NE(red, nullptr);
  // The variant's own name replaces that of the template it builds on, while the tag still comes
  // through from there.
  EXPECT_EQ(red->name(), "RedHead");
  EXPECT_EQ(red->tag(), "RopeHead");
  EXPECT_EQ(red->layer(), LayerMask::NameToLayer("Free"));
  EXPECT_EQ(red->GetComponent<TestHead>()->Index, 7);
  EXPECT_TRUE(Child(red, "Mesh")->activeSelf());
  // The reference was set in the base template and must point into this instance after the
  // variant's overrides are applied.
  EXPECT_EQ(red->GetComponent<TestHead>()->Mesh.Get(), Child(red, "Mesh"));

  // An instance under an inactive parent waits for activation to wake.
  GameObject* sleeping = GameObject::Create("sleeping");
  sleeping->SetActive(false);
  // Earlier instances in this test have already logged hooks, so the list is emptied to isolate
  // what this one does.
  g_hooks.clear();
  GameObject* c = Resources::Instantiate("Prefabs/RopeHead", nullptr, sleeping->transform());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(g_hooks.empty());
  sleeping->SetActive(true);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"RopeHead.Awake", "RopeHead.OnEnable"}));
}

TEST_F(ResourcesTest, DataAssetReadsEnumsListsRecordsAndTemplateRefs) {
  auto cfg = Resources::Load<TestConfig>("Data/Config");
  ASSERT_NE(cfg, nullptr) << AllErrors();
  EXPECT_EQ(cfg->name(), "Config");
  EXPECT_EQ(cfg->resourcePath(), "Data/Config");
  EXPECT_EQ(cfg->RopeType, TestRopeType::Hook);
  EXPECT_EQ(static_cast<int>(cfg->Fallback), 7);  // integers beyond the named values pass through
  EXPECT_TRUE(Near(cfg->Offset, {0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(cfg->ChestSkinIds, (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(cfg->Tuning.Speed, 2.5f);  // base record fields
  EXPECT_EQ(cfg->Tuning.Offset, Vector3(1, 2, 0));
  EXPECT_EQ(cfg->Tuning.Ids, (std::vector<int>{1}));
  // A colour's alpha is stored as a byte in the file: 128 / 255 is about 0.502, hence the small
  // tolerance.
  EXPECT_NEAR(cfg->Tuning.Tint.a, 128 / 255.f, 1e-6);
  EXPECT_EQ(cfg->Weights.at("hard"), 4.0);
  EXPECT_EQ(cfg->Nothing, nullptr);
  ASSERT_EQ(cfg->Stages.size(), 2u);
  EXPECT_EQ(cfg->Stages[0].Speed, 1.f);
  EXPECT_EQ(cfg->Stages[1].Ids, (std::vector<int>{8, 9}));
  // The asset stores just a path to the template; objects come into being when Instantiate is
  // called on it.
  GameObject* head = cfg->Head.Instantiate();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->name(), "RopeHead");

  // The untyped form needs a "type" in the file; Load<T> uses T when the file has none.
  EXPECT_NE(Resources::LoadAsset("Data/Config"), nullptr);
  // The file names its own type, so asking for another one gives null and an error, not an object
  // of the wrong type.
  EXPECT_EQ(Resources::Load<TestMaterial>("Data/Config"), nullptr);
  EXPECT_NE(AllErrors().find("Data/Config: is a TestConfig, not a TestMaterial"), std::string::npos)
      << AllErrors();
}

TEST_F(ResourcesTest, RawJsonAndExistence) {
  EXPECT_TRUE(Resources::Exists("Levels/Level_1"));
  EXPECT_FALSE(Resources::Exists("Levels/Level_999"));
  // The path would lead back to an existing file, but a resource path may not step out through
  // "..", nor start at the file system's root as the next one does.
  EXPECT_FALSE(Resources::Exists("../fixtures/Levels/Level_1"));
  EXPECT_FALSE(Resources::Exists("/etc/passwd"));
  auto j = Resources::LoadJson("Data/Config");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["type"], "TestConfig");
  EXPECT_FALSE(Resources::LoadJson("Bad/Malformed").has_value());
  EXPECT_FALSE(Resources::LoadText("Nope").has_value());
  // Resource paths carry no extension; the root goes in front and ".json" behind.
  EXPECT_EQ(Resources::FilePath("Levels/Level_1"), kFixtures + "/Levels/Level_1.json");
}

// Every kind of bad template fails with the resource path and the place named, and leaves no
// object behind and no hook run.
TEST_F(ResourcesTest, BadTemplatesFailWithPathAndFieldAndBuildNothing) {
  struct Case {
    const char* path;
    const char* message;
  };
  // Indexes in a message count from 0, so children[1].components[1] is the second component of the
  // second child. Once the component type is known it follows in brackets, then the field, and
  // list elements add their own index.
  const Case cases[] = {
      {"Bad/UnknownComponent",
       "Bad/UnknownComponent: children[1].components[1].type: unknown component type 'TestRopee'"},
      {"Bad/UnknownField",
       "Bad/UnknownField: children[0].components[0] (TestRope).RopeLenhgt: no such field in "
       "TestRope"},
      {"Bad/WrongType",
       "Bad/WrongType: children[2].components[1] (TestRope).RopeLenght: expected an integer, got a "
       "string \"fifteen\""},
      {"Bad/WrongRecordMember",
       "Bad/WrongRecordMember: components[0] (TestRope).tuning.Speed: expected a number, got a "
       "string \"fast\""},
      {"Bad/WrongListElement",
       "Bad/WrongListElement: components[0] (TestRope).RopeParts[1]: expected a reference"},
      {"Bad/OutOfRange",
       "Bad/OutOfRange: components[0] (TestRope).Byte: 300 is out of range [0, 255]"},
      {"Bad/DanglingRef",
       "Bad/DanglingRef: children[0].components[0] (TestRope).beginHead: no object with id "
       "'nothere'"},
      {"Bad/DanglingNestedRef",
       "Bad/DanglingNestedRef: components[0] (TestRope).Mesh: no object with id 'nope' (in "
       "'h/nope')"},
      {"Bad/WrongRefType",
       "Bad/WrongRefType: children[1].children[0].components[0] (TestRope).beginHead: 'plain' has "
       "no "
       "TestHead"},
      {"Bad/WrongComponentRef",
       "Bad/WrongComponentRef: components[0] (TestCapturer).MotherRigidBody: 'c' has no TestLink"},
      {"Bad/Malformed", "Bad/Malformed: malformed JSON: parse error at line 3"},
      {"Bad/DoesNotExist", "Bad/DoesNotExist: resource not found"},
      {"Bad/UnknownEnum",
       "Bad/UnknownEnum: components[0] (TestRope).mood: unknown TestMood 'Furious' (one of Calm, "
       "Angry, Sleepy)"},
      {"Bad/MissingAsset",
       "Bad/MissingAsset: components[0] (TestRope).Material: cannot load the TestMaterial "
       "'Materials/Nope'"},
      {"Bad/WrongAssetType",
       "Bad/WrongAssetType: components[0] (TestRope).Material: 'Data/MaterialSet' is a "
       "TestMaterialSet, not a TestMaterial"},
      {"Bad/MissingTemplateRef",
       "Bad/MissingTemplateRef: components[0] (TestRope).PartTemplate: no template at "
       "'Prefabs/Nope'"},
      {"Bad/NestedBroken",
       "Bad/NestedBroken: children[1].template: template 'Bad/UnknownField' does not load"},
      {"Bad/CycleA", "Bad/CycleA: refers to itself (Bad/CycleA -> Bad/CycleB -> Bad/CycleA)"},
      {"Bad/DuplicateId", "Bad/DuplicateId: the id 'x' is used twice"},
      {"Bad/UnknownLayer", "Bad/UnknownLayer: children[0].layer: unknown layer 'Lava'"},
      {"Bad/UnknownKey", "Bad/UnknownKey: children[0].colour: unknown key"},
      {"Bad/BadOverrideTarget",
       "Bad/BadOverrideTarget: children[0].overrides[0].target: no object with id 'knob' in "
       "Prefabs/RopeHead"},
      {"Bad/BadOverrideField",
       "Bad/BadOverrideField: children[0].overrides[0] (TestRigidbody).mass: expected a number, "
       "got true"},
      {"Bad/OverrideMissingComponent",
       "Bad/OverrideMissingComponent: children[0].overrides[0] (TestRigidbody): 'mesh' has no "
       "TestRigidbody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The cases share one fixture, so both lists are emptied, or a message from an earlier case
    // could satisfy this one.
    errors.clear();
    g_hooks.clear();
    // Taken before the attempt, so the comparison holds even if objects were left from earlier. It
    // catches a loader that creates part of the hierarchy before it meets the error.
    size_t before = engine.objects().size();
    EXPECT_EQ(Resources::Instantiate(c.path), nullptr);
    EXPECT_EQ(engine.objects().size(), before);
    EXPECT_TRUE(g_hooks.empty());
    // Searches for the text anywhere in the errors, because a failure in a nested file may log
    // more than one line.
    EXPECT_NE(AllErrors().find(c.message), std::string::npos) << AllErrors();
    // Still failing the second time: failures are not cached as empty templates.
    errors.clear();
    EXPECT_EQ(Resources::Instantiate(c.path), nullptr);
    EXPECT_FALSE(errors.empty());
  }
  // The good templates that the bad ones nest are untouched.
  EXPECT_NE(Resources::Instantiate("Prefabs/RopeHead"), nullptr);
}

TEST_F(ResourcesTest, BadDataAssetsFailWithPathAndField) {
  struct Case {
    const char* path;
    const char* message;
  };
  // The last case is a valid template read as an asset: "name" is a key for objects, not for
  // assets, so it is refused.
  const Case cases[] = {
      {"Bad/AssetBadEnum",
       "Bad/AssetBadEnum: fields.RopeType: unknown TestRopeType 'Hoook' (one of Rope, Hook, "
       "Donut)"},
      {"Bad/AssetUnknownType", "Bad/AssetUnknownType: type: unknown data asset type 'TestConfigg'"},
      {"Bad/AssetWithRef",
       "Bad/AssetWithRef: fields.Self: object references are only allowed in templates"},
      {"Bad/AssetCycleA",
       "Bad/AssetCycleA: refers to itself (Bad/AssetCycleA -> Bad/AssetCycleB -> Bad/AssetCycleA)"},
      {"Bad/Malformed", "Bad/Malformed: malformed JSON"},
      {"Data/Nope", "Data/Nope: resource not found"},
      {"Levels/Level_1", "Levels/Level_1: name: unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errors.clear();
    EXPECT_EQ(Resources::Load<TestConfig>(c.path), nullptr);
    // The asset messages begin with the resource path as the template ones do, and "fields." then
    // leads to the value.
    EXPECT_NE(AllErrors().find(c.message), std::string::npos) << AllErrors();
  }
  // The other half of the cycle must fail too; a half-loaded object kept from the first attempt
  // would make this load succeed.
  EXPECT_EQ(Resources::Load<TestMaterialSet>("Bad/AssetCycleB"), nullptr);
}

TEST_F(ResourcesTest, AFixedFileLoadsAfterAFailure) {
  // Uses a folder of its own, named by process id, because the test rewrites a file and must not
  // touch the fixtures.
  auto dir =
      std::filesystem::path(TEST_BINARY_DIR) / ("resources_test_root_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Prefabs");
  Resources::SetRoot(dir.string());
  // Replaces the whole file each time. The temporary stream closes at the end of the statement, so
  // the next load reads complete text.
  auto write = [&](const char* text) {
    std::ofstream(dir / "Prefabs/Thing.json", std::ios::trunc) << text;
  };
  write(R"({"components": [{"type": "TestRigidbody", "fields": {"mass": "heavy"}}]})");
  EXPECT_EQ(Resources::Instantiate("Prefabs/Thing"), nullptr);
  // Same path, now with a number. It loads without a reset or a new root, so the failed attempt
  // was not remembered.
  write(R"({"components": [{"type": "TestRigidbody", "fields": {"mass": 2}}]})");
  GameObject* go = Resources::Instantiate("Prefabs/Thing");
  ASSERT_NE(go, nullptr) << AllErrors();
  // The file gives no name, so the object takes the last part of its path.
  EXPECT_EQ(go->name(), "Thing");
  EXPECT_EQ(go->GetComponent<TestRigidbody>()->mass, 2.f);
  std::filesystem::remove_all(dir);
}

TEST_F(ResourcesTest, RegistryRejectsANameTakenByAnotherType) {
  // A local type that is not registered anywhere else, so the clash can come from the name alone.
  struct Other : Component {};
  EXPECT_EQ(TypeRegistry::RegisterComponent<Other>("TestRigidbody"), nullptr);
  EXPECT_NE(AllErrors().find("'TestRigidbody' is already registered"), std::string::npos);
  // Registering the same type again is harmless.
  EXPECT_EQ(TypeRegistry::RegisterComponent<TestRigidbody>("TestRigidbody"),
            TypeRegistry::Find("TestRigidbody"));
  // Looks a name up from the C++ type, the reverse of Find.
  EXPECT_EQ(TypeRegistry::NameOf(typeid(TestHead)), "TestHead");
}

// A template is plain data and not tied to the engine that was current when it was loaded, so one
// template can serve several engines.
TEST_F(ResourcesTest, InstantiatesIntoTheCurrentEngine) {
  auto t = Resources::LoadTemplate("Prefabs/RopeHead");
  ASSERT_NE(t, nullptr);
  {
    // Becomes the current engine while it lives, so the three objects go into it and the fixture's
    // engine stays empty.
    Engine other;
    EXPECT_NE(Resources::Instantiate(*t), nullptr);
    EXPECT_EQ(other.objects().size(), 3u);
  }
  EXPECT_EQ(engine.objects().size(), 0u);
}

}  // namespace

TEST_F(ResourcesTest, ListsAFolderInNaturalOrder) {
  auto dir =
      std::filesystem::path(TEST_BINARY_DIR) / ("resources_test_list_" + std::to_string(getpid()));
  // Creates a subfolder as well, to check that the listing leaves folders out and does not go into
  // them.
  std::filesystem::create_directories(dir / "Pages" / "Nested");
  for (const char* name : {"Page10", "Page2", "Page1", "Page02b", "a"})
    std::ofstream(dir / "Pages" / (std::string(name) + ".json")) << "{}";
  std::ofstream(dir / "Pages" / "notes.txt") << "not a resource";
  Resources::SetRoot(dir.string());
  // Runs of digits compare as numbers, so 2 comes before 10, and 02b counts as 2 with a letter
  // after it, which puts it behind plain 2. The text file is left out, and results carry the
  // folder but no extension.
  EXPECT_EQ(Resources::List("Pages"),
            (std::vector<std::string>{"Pages/Page1", "Pages/Page2", "Pages/Page02b", "Pages/Page10",
                                      "Pages/a"}));
  // A missing folder and a path that steps outside the root both give an empty list.
  EXPECT_TRUE(Resources::List("Missing").empty());
  EXPECT_TRUE(Resources::List("../Pages").empty());
  std::filesystem::remove_all(dir);
}

// An asset nothing holds is read afresh after the release; one still held stays the same object,
// and so does what it holds.
TEST_F(ResourcesTest, UnloadUnusedAssetsKeepsWhatIsHeld) {
  {
    auto set = Resources::Load<TestMaterialSet>("Data/MaterialSet");
    ASSERT_NE(set, nullptr) << AllErrors();
    auto rope = Resources::Load<TestMaterial>("Materials/Rope");
    // The changed colour serves as a mark: it is not in the file, so seeing it again means the
    // same object came back and was not read anew.
    rope->color = Color(0, 1, 0, 1);
    // Both local pointers are still held, and the set holds its materials in turn, so there is
    // nothing to release.
    EXPECT_EQ(Resources::UnloadUnusedAssets(), 0u);
    EXPECT_EQ(Resources::Load<TestMaterial>("Materials/Rope")->color, Color(0, 1, 0, 1));
    EXPECT_EQ(Resources::Load<TestMaterialSet>("Data/MaterialSet"), set);
  }
  // The set held the materials; with the set gone they go too.
  EXPECT_GE(Resources::UnloadUnusedAssets(), 2u);
  // The mark is gone and the file's red is back, which shows that the material was released and
  // then read again.
  EXPECT_EQ(Resources::Load<TestMaterial>("Materials/Rope")->color, Color(1, 0, 0, 1));
}
