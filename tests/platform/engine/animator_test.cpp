/*
 * Checks that keyframe tracks give the right value at a given time, and that an animator writes
 * those values into the transforms its tracks point at. The first test calls Sample directly on a
 * hand-built track. The second builds a parent and child in a live engine, then changes float
 * parameters and reads the child's pose back.
 */
#include "platform/engine/animator.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"

using namespace platform;

namespace {

TEST(AnimationTrackTest, SamplesBetweenKeysLinearlyAndHoldsOutsideThem) {
  AnimationTrack track;
  track.keys = {{0.2f, {0, 0, 0}}, {0.6f, {4, -2, 0}}, {0.6f, {10, 10, 10}}, {1, {10, 10, 10}}};
  struct Case {
    float time;
    Vector3 want;
  };
  // At 0.4 the fraction is (0.4 - 0.2) / (0.6 - 0.2) = 0.5, so {4, -2, 0} is halved to {2, -1, 0}.
  const Case cases[] = {
      {-1, {0, 0, 0}},        // before the first key
      {0.2f, {0, 0, 0}},      // on it
      {0.4f, {2, -1, 0}},     // half way to the second
      {0.6f, {4, -2, 0}},     // the second key, before the step
      {0.61f, {10, 10, 10}},  // two keys at one time: a step
      {5, {10, 10, 10}},      // after the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    Vector3 v;
    ASSERT_TRUE(track.Sample(c.time, v));
    EXPECT_NEAR(v.x, c.want.x, 1e-5f);
    EXPECT_NEAR(v.y, c.want.y, 1e-5f);
    EXPECT_NEAR(v.z, c.want.z, 1e-5f);
  }
  // A track without keys must return false and leave the output as it was; the sevens would show a
  // stray write.
  Vector3 untouched{7, 7, 7};
  EXPECT_FALSE(AnimationTrack{}.Sample(0.5f, untouched));
  EXPECT_EQ(untouched.x, 7);
}

TEST(AnimatorTest, OnlyTheTimeParameterPosesTheTracksAndItDoesSoAtOnce) {
  Engine engine;
  GameObject* go = GameObject::Create("zipper");
  GameObject* slider = GameObject::Create("slider");
  slider->transform()->SetParent(go->transform());
  auto* animator = go->AddComponent<Animator>();
  animator->timeParameter = "_animTime";
  animator->tracks.push_back(
      {slider->transform(), AnimatedProperty::LocalPosition, {{0, {0, 1, 0}}, {1, {0, -1, 0}}}});
  animator->tracks.push_back(
      {slider->transform(), AnimatedProperty::LocalScale, {{0, {1, 1, 1}}, {1, {0.5f, 1, 1}}}});
  animator->tracks.push_back({nullptr, AnimatedProperty::LocalPosition, {{0, {9, 9, 9}}}});
  // The parameter has not been set yet, so y is 1 from the keys at time 0. The track with a null
  // target must not disturb the frame.
  engine.RunFrames(1, 0.02f);
  EXPECT_FLOAT_EQ(slider->transform()->localPosition().y, 1);

  const int id = Animator::StringToHash("_animTime");
  EXPECT_EQ(id, Animator::StringToHash(std::string("_anim") + "Time"));
  EXPECT_NE(id, Animator::StringToHash("_animtime"));
  animator->SetFloat(id, 0.25f);
  EXPECT_FLOAT_EQ(animator->GetFloat("_animTime"), 0.25f);
  // No frame runs after SetFloat, so the call itself must pose the slider: y = 1 - 2 * 0.25 = 0.5
  // and x scale = 1 - 0.5 * 0.25 = 0.875.
  EXPECT_FLOAT_EQ(slider->transform()->localPosition().y, 0.5f);
  EXPECT_FLOAT_EQ(slider->transform()->localScale().x, 0.875f);

  // Another parameter is kept but poses nothing.
  animator->SetFloat("_other", 1);
  EXPECT_FLOAT_EQ(animator->GetFloat("_other"), 1);
  EXPECT_FLOAT_EQ(slider->transform()->localPosition().y, 0.5f);
  EXPECT_EQ(animator->GetFloat("_never"), 0);
}

}  // namespace
