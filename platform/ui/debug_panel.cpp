/*
 * Shows registered options in an overlay panel and lets a tester run, toggle, step or type their
 * values. One static PanelState holds everything that lasts between frames; the layout is computed
 * anew from it for hit tests, drawing and rectangle queries, so these agree. Input first asks
 * Covers whether the pointer belongs to the panel, then Pass handles keys, opening, presses and
 * scrolling at frame start. Changes go through the option's setter and are read back through its
 * getter into cached texts, which Draw shows.
 */
#include "platform/ui/debug_panel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/painter.h"
#include "platform/render/renderer.h"

namespace platform {

// Appends and returns the container, so calls can be chained. The order of these calls fixes the
// option indexes that zones, focus and cached values use.
DebugOptionContainer& DebugOptionContainer::Action(std::string category, std::string name,
                                                   std::function<void()> run) {
  DebugOption o;
  o.category = std::move(category);
  o.name = std::move(name);
  o.kind = DebugOptionKind::Action;
  o.run = std::move(run);
  options_.push_back(std::move(o));
  return *this;
}

// Only the functions that match the kind are filled in; code that handles an option must go by its
// kind and test the function before calling it. A Bool without a getter shows as off and cannot be
// toggled.
DebugOptionContainer& DebugOptionContainer::Bool(std::string category, std::string name,
                                                 std::function<bool()> get,
                                                 std::function<void(bool)> set) {
  DebugOption o;
  o.category = std::move(category);
  o.name = std::move(name);
  o.kind = DebugOptionKind::Bool;
  o.getBool = std::move(get);
  o.setBool = std::move(set);
  options_.push_back(std::move(o));
  return *this;
}

// Stepping needs both functions, typed entry only the setter. Without a getter the value shows as
// "?".
DebugOptionContainer& DebugOptionContainer::Int(std::string category, std::string name,
                                                std::function<int32_t()> get,
                                                std::function<void(int32_t)> set) {
  DebugOption o;
  o.category = std::move(category);
  o.name = std::move(name);
  o.kind = DebugOptionKind::Int;
  o.getInt = std::move(get);
  o.setInt = std::move(set);
  options_.push_back(std::move(o));
  return *this;
}

DebugOptionContainer& DebugOptionContainer::Float(std::string category, std::string name,
                                                  std::function<float()> get,
                                                  std::function<void(float)> set) {
  DebugOption o;
  o.category = std::move(category);
  o.name = std::move(name);
  o.kind = DebugOptionKind::Float;
  o.getFloat = std::move(get);
  o.setFloat = std::move(set);
  options_.push_back(std::move(o));
  return *this;
}

// The notifier is read when the container is added to the panel, so call this before
// AddOptionContainer; a later call does not change the subscription.
DebugOptionContainer& DebugOptionContainer::NotifyFrom(INotifyPropertyChanged* source) {
  notifier_ = source;
  return *this;
}

namespace {

constexpr const char* kOverlayKey = "debug_panel";
// Above the ad overlay, so a tester can reach the panel while an ad shows.
constexpr int kOverlayOrder = 2000;
// Tied to the input update's order number, because the pass reads the keys, presses and cover
// state of the current frame.
constexpr int kPassOrder = Input::kUpdateOrder + 5;

// Sizes in reference-canvas units.
constexpr float kMargin = 30;
constexpr float kPad = 24;
constexpr float kTitleH = 100;
constexpr float kHeaderH = 56;
constexpr float kRowH = 68;
constexpr float kTextSize = 34;
constexpr float kSlop = 40;  // a press that moves further scrolls or stops being a long press
// A held plus or minus steps first after half a second, then at most about 12 times a second,
// because the pass makes no more than one step a frame.
constexpr float kRepeatDelay = 0.5f;
constexpr float kRepeatEvery = 0.08f;
constexpr float kFastAfter = 2.5f;  // held this long, the step is ten times larger
constexpr float kRefreshEvery = 0.25f;

const Color kBackground{0.10f, 0.12f, 0.16f, 0.94f};
const Color kTitleColor{0.16f, 0.19f, 0.25f, 1};
const Color kHeaderColor{0.22f, 0.26f, 0.34f, 1};
const Color kTextColor{0.95f, 0.96f, 0.98f, 1};
const Color kDimText{0.70f, 0.74f, 0.80f, 1};
const Color kButtonColor{0.24f, 0.45f, 0.86f, 1};
const Color kFieldColor{0.05f, 0.06f, 0.08f, 1};
const Color kOnColor{0.30f, 0.74f, 0.42f, 1};
const Color kOffColor{0.38f, 0.41f, 0.47f, 1};
const Color kFocusColor{0.98f, 0.78f, 0.25f, 1};

// Shares ownership of the container while it is registered. Index i in values belongs to option i
// of the container, but values can be shorter when options were added since the last refresh.
struct Entry {
  std::shared_ptr<DebugOptionContainer> container;
  std::vector<std::string> values;  // shown text per option, refreshed from the getters
  EventToken token;
};

// A pressable part of the panel. Equality leaves out rect on purpose: a press is remembered across
// frames and must still match its part in a newer layout, where the part may have moved.
struct Zone {
  DebugPanelPart part = DebugPanelPart::Close;
  int container = -1;
  int option = -1;       // -1 for a header or the close button
  std::string category;  // of a header
  Rect rect;
  bool operator==(const Zone& o) const {
    return part == o.part && container == o.container && option == o.option &&
           category == o.category;
  }
};

// One line of the scrolled list. The option index is -1 for titles and headers, and rect is filled
// only in the second half of MakeLayout.
struct Row {
  enum Kind { ContainerTitle, Header, Option } kind = Option;
  int container = 0;
  int option = -1;
  std::string category;
  Rect rect;  // screen pixels
};

// A snapshot for one screen size and one scroll position. Rectangles are in pixels with y growing
// upward, while contentHeight stays in units and must be multiplied by scale before the two are
// compared.
struct Layout {
  float scale = 1;
  Rect panel;
  Rect title;
  Rect content;             // the scrolled rows are clipped to it
  float contentHeight = 0;  // units
  std::vector<Row> rows;
  std::vector<Zone> zones;
};

// The focus and pressed members hold indexes into entries, so whoever removes an entry must clear
// them. Folding is keyed by container address and category instead, and is not disturbed when
// indexes shift.
struct PanelState {
  std::vector<Entry> entries;
  bool hidden = false;
  bool open = false;
  bool warnedHidden = false;
  std::set<std::pair<const DebugOptionContainer*, std::string>> folded;
  float scroll = 0;  // units the rows are moved up by
  float lastRefresh = 0;
  // Pointer.
  bool ownsPress = false;    // the current press is the panel's (started on it, or opened it)
  bool coveringNow = false;  // what the cover test answered this frame
  std::optional<Zone> pressed;
  Vector2 pressAt;
  float pressTime = 0;
  float scrollAtPress = 0;
  bool dragging = false;
  int repeats = 0;
  float nextRepeat = 0;
  // The opening long press.
  bool cornerPress = false;
  float cornerStart = 0;
  // Typed entry into a number field.
  std::optional<std::pair<int, int>> focus;
  std::string buffer;
  // True from the moment a field takes focus until the first edit, which then replaces the whole
  // old text instead of adding to it.
  bool replaceOnType = false;
  // The engine the pass is registered with (the marker dies with that engine's event lists).
  Engine* engine = nullptr;
  std::weak_ptr<int> engineMarker;
};

// Built on first use, so containers can be registered before anything else has touched the panel.
PanelState& S() {
  static PanelState s;
  return s;
}

// Unscaled time keeps long presses, repeats and refreshes running while the game's time scale is
// zero. Without an engine the clock stands at 0.
float Now() {
  return Engine::CurrentOrNull() ? Time::unscaledTime() : 0.f;
}

// The smaller ratio makes the whole reference area fit: 1080x2400 gives min(1, 1.25) = 1. The
// lower bound matters because layout code divides by the result.
float ScaleFor(float width, float height) {
  return std::max(1e-3f, std::min(width / 1080.f, height / 1920.f));
}

// Shows at most four decimals: 2.5 becomes "2.5000" and then "2.5", 100 ends as "100", and
// -0.00001 goes from "-0.0000" to "-0" to "0". The largest float needs 39 digits before the point,
// so 64 characters are enough.
std::string FormatFloat(float v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  // Trailing zeros (and a bare point) go; "-0" shows as "0".
  char* end = r.ptr;
  if (std::find(buf, end, '.') != end) {
    while (end > buf && end[-1] == '0') --end;
    if (end > buf && end[-1] == '.') --end;
  }
  if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') return "0";
  return std::string(buf, end);
}

// Draw compares the text with "on" to place the switch, so both places must change together. A
// getter that throws a standard exception is logged and shown as "?", and the other options are
// still read.
std::string ReadValue(const DebugOption& o) {
  try {
    switch (o.kind) {
      case DebugOptionKind::Action:
        return {};
      case DebugOptionKind::Bool:
        return o.getBool && o.getBool() ? "on" : "off";
      case DebugOptionKind::Int:
        return o.getInt ? std::to_string(o.getInt()) : "?";
      case DebugOptionKind::Float:
        return o.getFloat ? FormatFloat(o.getFloat()) : "?";
    }
  } catch (const std::exception& e) {
    Debug::LogException("DebugPanel: reading " + o.name + " threw: " + e.what());
  }
  return "?";
}

// Calls the getters of the whole container, even after a change to one option, so getters should
// be cheap and free of side effects. Resizing first takes in options added since the last call.
void RefreshEntry(Entry& e) {
  const auto& options = e.container->options();
  e.values.resize(options.size());
  for (size_t i = 0; i < options.size(); ++i) e.values[i] = ReadValue(options[i]);
}

void RefreshAll() {
  for (Entry& e : S().entries) RefreshEntry(e);
  S().lastRefresh = Now();
}

// Zones and focus keep plain indexes that may outlive what they pointed to; a bad index gives null
// here instead of an out-of-range read. The pointer goes into the container's own list, so do not
// hold it while options are added.
const DebugOption* OptionAt(int container, int option) {
  auto& s = S();
  if (container < 0 || container >= static_cast<int>(s.entries.size())) return nullptr;
  const auto& options = s.entries[container].container->options();
  if (option < 0 || option >= static_cast<int>(options.size())) return nullptr;
  return &options[option];
}

// Categories of a container in the order of their first option.
std::vector<std::string> CategoriesOf(const DebugOptionContainer& c) {
  std::vector<std::string> out;
  for (const auto& o : c.options())
    if (std::find(out.begin(), out.end(), o.category) == out.end()) out.push_back(o.category);
  return out;
}

// Stacks the rows in units first, because the panel's height depends on their sum, then places
// them in pixels. On 1080x1920 the scale is 1; one category with three options takes 56 + 3 * 68 =
// 260 units, so the panel is 100 + 260 + 24 = 384 high and its bottom lies at 1890 - 384 = 1506.
Layout MakeLayout(float width, float height) {
  auto& s = S();
  Layout l;
  const float k = ScaleFor(width, height);
  l.scale = k;
  // Rows first, in units from the top of the content.
  float y = 0;
  struct Pending {
    Row row;
    float top, h;
  };
  std::vector<Pending> pending;
  // A single container needs no title to tell it from others.
  const bool titles = s.entries.size() > 1;
  for (int ci = 0; ci < static_cast<int>(s.entries.size()); ++ci) {
    const DebugOptionContainer& c = *s.entries[ci].container;
    if (titles) {
      pending.push_back({Row{Row::ContainerTitle, ci, -1, {}, {}}, y, kHeaderH});
      y += kHeaderH;
    }
    // Options of one category are gathered under one header even when they were added with others
    // in between.
    for (const std::string& cat : CategoriesOf(c)) {
      pending.push_back({Row{Row::Header, ci, -1, cat, {}}, y, kHeaderH});
      y += kHeaderH;
      // A folded category keeps its header but adds no option rows, so the content gets shorter
      // and the scroll limit below shrinks with it.
      if (s.folded.count({&c, cat})) continue;
      for (int oi = 0; oi < static_cast<int>(c.options().size()); ++oi) {
        if (c.options()[oi].category != cat) continue;
        pending.push_back({Row{Row::Option, ci, oi, cat, {}}, y, kRowH});
        y += kRowH;
      }
    }
  }
  l.contentHeight = y;

  const float maxWidth = 1020 * k;
  const float pw = std::min(width - 2 * kMargin * k, maxWidth);
  const float px = (width - pw) / 2;
  const float top = height - kMargin * k;
  const float ph = std::min((kTitleH + y + kPad) * k, height - 2 * kMargin * k);
  l.panel = {px, top - ph, pw, ph};
  l.title = {px, top - kTitleH * k, pw, kTitleH * k};
  l.content = {px, l.panel.y + kPad * 0.5f * k, pw, ph - kTitleH * k - kPad * 0.5f * k};

  const float visible = l.content.height / k;
  // Writes the limit back to the shared state. Dragging sets scroll without bounds, and folding or
  // a removed container can shorten the list, so this is where it returns to range. Content that
  // fits gives a limit of 0.
  s.scroll = std::clamp(s.scroll, 0.f, std::max(0.f, y - visible));

  const float closeSize = 80 * k;
  l.zones.push_back({DebugPanelPart::Close,
                     -1,
                     -1,
                     {},
                     Rect{px + pw - kPad * 0.5f * k - closeSize,
                          l.title.y + (l.title.height - closeSize) / 2, closeSize, closeSize}});

  const float contentTop = l.content.y + l.content.height;
  const float left = px + kPad * k;
  const float right = px + pw - kPad * k;
  for (auto& p : pending) {
    Row row = p.row;
    // Row tops count downward from the content's top while y grows upward, hence the subtraction.
    // A row at 560 units with a scroll of 500 starts 60 units below the top edge.
    float rowTop = contentTop - (p.top - s.scroll) * k;
    row.rect = {px, rowTop - p.h * k, pw, p.h * k};
    l.rows.push_back(row);
    // Rows out of view stay in l.rows but get no zones, so they can be neither pressed nor found
    // by PartRect.
    const bool shown = row.rect.y < contentTop && row.rect.y + row.rect.height > l.content.y;
    if (!shown || row.kind == Row::ContainerTitle) continue;
    if (row.kind == Row::Header) {
      l.zones.push_back({DebugPanelPart::Header, row.container, -1, row.category, row.rect});
      continue;
    }
    const DebugOption& o = s.entries[row.container].container->options()[row.option];
    const float h = 54 * k;
    const float cy = row.rect.y + (row.rect.height - h) / 2;
    switch (o.kind) {
      case DebugOptionKind::Action:
        l.zones.push_back({DebugPanelPart::Button,
                           row.container,
                           row.option,
                           {},
                           Rect{left, row.rect.y + 6 * k, right - left, row.rect.height - 12 * k}});
        break;
      case DebugOptionKind::Bool:
        l.zones.push_back(
            {DebugPanelPart::Toggle,
             row.container,
             row.option,
             {},
             Rect{right - 110 * k, row.rect.y + (row.rect.height - 50 * k) / 2, 110 * k, 50 * k}});
        break;
      case DebugOptionKind::Int:
      case DebugOptionKind::Float: {
        // Placed from the right edge inward. On 1080x1920 the right edge is 1026, so plus starts
        // at 950, the field at 950 - 10 - 220 = 720 and minus at 720 - 10 - 76 = 634.
        const float b = 76 * k, f = 220 * k, gap = 10 * k;
        Rect inc{right - b, cy, b, h};
        Rect field{inc.x - gap - f, cy, f, h};
        Rect dec{field.x - gap - b, cy, b, h};
        l.zones.push_back({DebugPanelPart::Decrement, row.container, row.option, {}, dec});
        l.zones.push_back({DebugPanelPart::Field, row.container, row.option, {}, field});
        l.zones.push_back({DebugPanelPart::Increment, row.container, row.option, {}, inc});
        break;
      }
    }
  }
  return l;
}

// A screen size of zero is raised to 1, so the layout never works with an empty screen.
Layout ScreenLayout() {
  return MakeLayout(static_cast<float>(std::max(1, Screen::width())),
                    static_cast<float>(std::max(1, Screen::height())));
}

// Returns a copy, since the caller's layout lasts only for the frame while the pressed zone is
// kept until release.
std::optional<Zone> ZoneAt(const Layout& l, Vector2 p) {
  if (!l.panel.Contains(p)) return std::nullopt;
  for (const Zone& z : l.zones) {
    // Rows scrolled under the title are not pressable there.
    if (z.part != DebugPanelPart::Close && !l.content.Contains(p)) continue;
    if (z.rect.Contains(p)) return z;
  }
  return std::nullopt;
}

int FindContainer(const DebugOptionContainer* c) {
  auto& e = S().entries;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].container.get() == c) return static_cast<int>(i);
  return -1;
}

// With duplicate names the first match in registration order wins. On failure ci and oi are left
// as they were.
bool FindOption(std::string_view category, std::string_view name, int& ci, int& oi) {
  auto& e = S().entries;
  for (size_t c = 0; c < e.size(); ++c) {
    const auto& options = e[c].container->options();
    for (size_t o = 0; o < options.size(); ++o)
      if (options[o].category == category && options[o].name == name) {
        ci = static_cast<int>(c);
        oi = static_cast<int>(o);
        return true;
      }
  }
  return false;
}

// Runs a setter or an action; nothing it throws leaves the panel.
template <class F>
void Guarded(const DebugOption& o, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Debug::LogException("DebugPanel: " + o.category + "/" + o.name + " threw: " + e.what());
  }
}

// The tenfold step applies only to repeats of a held button: HandlePointer raises repeats before
// it calls this, while a plain click arrives with repeats at 0 and moves by one step.
void Step(int ci, int oi, int direction) {
  const DebugOption* o = OptionAt(ci, oi);
  if (!o) return;
  auto& s = S();
  const int factor = s.repeats > 0 && Now() - s.pressTime >= kFastAfter ? 10 : 1;
  Guarded(*o, [&] {
    if (o->kind == DebugOptionKind::Int && o->getInt && o->setInt) {
      // Computed in 64 bits and then clamped, so stepping up from the largest int32 stays there
      // instead of wrapping to a negative number.
      int64_t v =
          static_cast<int64_t>(o->getInt()) + int64_t{direction} * DebugPanel::kIntStep * factor;
      v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
      o->setInt(static_cast<int32_t>(v));
    } else if (o->kind == DebugOptionKind::Float && o->getFloat && o->setFloat) {
      double v = o->getFloat();
      // Infinity and NaN have no nearest step, so stepping starts again from zero.
      if (!std::isfinite(v)) v = 0;
      // Whole steps, so repeated presses never drift off the step grid.
      double steps = std::round(v / DebugPanel::kFloatStep) + direction * factor;
      o->setFloat(static_cast<float>(steps * DebugPanel::kFloatStep));
    }
  });
  // The getter is read again, so the panel and the log show what the setter kept, which may differ
  // from what was asked.
  RefreshEntry(s.entries[ci]);
  Debug::Log("DebugPanel: " + o->name + " = " + s.entries[ci].values[oi]);
}

// Does nothing without a focused field, so callers need not check first. The whole text must
// parse: for an Int, "12.5" stops at the point and "3000000000" is out of range, and both leave
// the old value in place with a warning.
void CommitEdit() {
  auto& s = S();
  if (!s.focus) return;
  auto [ci, oi] = *s.focus;
  // Focus is dropped before the setter runs, so a setter that leads back here finds no edit to
  // commit twice.
  s.focus.reset();
  const DebugOption* o = OptionAt(ci, oi);
  if (!o) return;
  const std::string text = s.buffer;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  bool ok = false;
  if (o->kind == DebugOptionKind::Int && o->setInt) {
    int32_t v = 0;
    auto r = std::from_chars(begin, end, v);
    ok = !text.empty() && r.ec == std::errc() && r.ptr == end;
    if (ok) Guarded(*o, [&] { o->setInt(v); });
  } else if (o->kind == DebugOptionKind::Float && o->setFloat) {
    float v = 0;
    auto r = std::from_chars(begin, end, v);
    ok = !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(v);
    if (ok) Guarded(*o, [&] { o->setFloat(v); });
  }
  RefreshEntry(s.entries[ci]);
  if (ok)
    Debug::Log("DebugPanel: " + o->name + " = " + s.entries[ci].values[oi]);
  else
    Debug::LogWarning("DebugPanel: '" + text + "' is not a value for " + o->name + "; kept " +
                      s.entries[ci].values[oi]);
}

void Click(const Zone& z) {
  auto& s = S();
  // A pending entry is applied before the click acts, so an action sees the number just typed. The
  // Field case decides for itself, because a click on the focused field must keep the text.
  if (z.part != DebugPanelPart::Field) CommitEdit();
  switch (z.part) {
    case DebugPanelPart::Close:
      DebugPanel::Close();
      return;
    case DebugPanelPart::Header: {
      if (z.container < 0 || z.container >= static_cast<int>(s.entries.size())) return;
      auto key = std::make_pair(s.entries[z.container].container.get(), z.category);
      // Erase reports 0 when the category was not folded, which makes this one line a toggle.
      if (!s.folded.erase(key)) s.folded.insert(key);
      return;
    }
    case DebugPanelPart::Button: {
      // Looked up before Close, since z can refer to the stored press that Close clears; nothing
      // reads z after that.
      const DebugOption* o = OptionAt(z.container, z.option);
      if (!o || !o->run) return;
      Debug::Log("DebugPanel: " + o->category + "/" + o->name);
      // Out of the way first: what the action opens (an ad, a consent screen, a restarted level)
      // is to be seen and touched.
      DebugPanel::Close();
      Guarded(*o, [&] { o->run(); });
      return;
    }
    case DebugPanelPart::Toggle: {
      const DebugOption* o = OptionAt(z.container, z.option);
      if (!o || !o->getBool || !o->setBool) return;
      // Flips the live value, not the cached text, which may be up to a refresh interval old.
      Guarded(*o, [&] { o->setBool(!o->getBool()); });
      RefreshEntry(s.entries[z.container]);
      Debug::Log("DebugPanel: " + o->name + " = " + s.entries[z.container].values[z.option]);
      return;
    }
    case DebugPanelPart::Decrement:
    case DebugPanelPart::Increment:
      Step(z.container, z.option, z.part == DebugPanelPart::Increment ? 1 : -1);
      return;
    case DebugPanelPart::Field: {
      std::pair<int, int> target{z.container, z.option};
      if (s.focus == target) return;
      // Moving from one field to another commits the first before the buffer is reused for the
      // second.
      CommitEdit();
      s.focus = target;
      // Refreshed first, so editing starts from the current value.
      RefreshEntry(s.entries[z.container]);
      s.buffer = s.entries[z.container].values[z.option];
      s.replaceOnType = true;
      return;
    }
  }
}

// Escape drops the text and leaves the option unchanged. Characters are taken before Backspace and
// Return, so a digit and Return arriving in the same frame commit with that digit included.
void TypeInto() {
  auto& s = S();
  if (!s.focus) return;
  if (Input::GetKeyDown(KeyCode::Escape)) {
    s.focus.reset();
    return;
  }
  for (char c : Input::inputString()) {
    // This only filters characters; text such as "1-2" can still be typed and is turned down in
    // CommitEdit.
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) continue;
    if (s.replaceOnType) s.buffer.clear();
    s.replaceOnType = false;
    if (s.buffer.size() < 24) s.buffer.push_back(c);
  }
  if (Input::GetKeyDown(KeyCode::Backspace)) {
    // Right after focusing, Backspace empties the field, as the old text counts as selected.
    if (s.replaceOnType) s.buffer.clear();
    s.replaceOnType = false;
    if (!s.buffer.empty()) s.buffer.pop_back();
  }
  if (Input::GetKeyDown(KeyCode::Return)) CommitEdit();
}

// Opens the panel after a long press in the top left corner. The press must begin there, stay down
// and keep within kSlop units of its start; once it fails, nothing counts until a new press
// begins. Pass calls this only while the panel is closed.
void WatchCorner() {
  auto& s = S();
  const float k =
      ScaleFor(static_cast<float>(Screen::width()), static_cast<float>(Screen::height()));
  const float corner = DebugPanel::kCornerSize * k;
  Vector3 at = Input::mousePosition();
  if (Input::GetMouseButtonDown(0)) {
    Vector2 p = Input::pressPosition();
    s.cornerPress = p.x < corner && p.y >= static_cast<float>(Screen::height()) - corner;
    s.cornerStart = Now();
  }
  if (!s.cornerPress) return;
  Vector2 moved = Vector2{at.x, at.y} - Input::pressPosition();
  if (!Input::GetMouseButton(0) || std::hypot(moved.x, moved.y) > kSlop * k) {
    s.cornerPress = false;
    return;
  }
  if (Now() - s.cornerStart >= DebugPanel::kLongPressSeconds) {
    s.cornerPress = false;
    DebugPanel::Open();
    // The rest of this press is the panel's: its release must not click what lies under it.
    s.ownsPress = true;
  }
}

// Turns covered presses into clicks, repeats and scrolling. A press records its zone, holding it
// may scroll or repeat, and the release clicks only if it ends on the same zone.
void HandlePointer() {
  auto& s = S();
  // Presses elsewhere end a typed entry.
  if (Input::GetMouseButtonDown(0)) CommitEdit();
  // IsCovered alone does not say who covers the pointer; coveringNow confirms that this panel's
  // own test answered yes.
  if (!s.coveringNow || !Input::IsCovered()) return;
  const Layout l = ScreenLayout();
  const Vector3 at3 = Input::mousePosition();
  const Vector2 at{at3.x, at3.y};
  const float now = Now();
  if (Input::CoverPressDown()) {
    s.ownsPress = true;
    // Taken where the press landed, not where the pointer is now, so a fast move within the frame
    // does not pick another part.
    s.pressed = ZoneAt(l, Input::pressPosition());
    s.pressAt = Input::pressPosition();
    s.pressTime = now;
    s.scrollAtPress = s.scroll;
    s.dragging = false;
    s.repeats = 0;
    s.nextRepeat = now + kRepeatDelay;
  }
  if (Input::CoverHeld() && s.ownsPress) {
    const float dy = at.y - s.pressAt.y;
    // Scrolling is possible only when the rows do not fit. On 1080x1920 the content area is at
    // most 1748 units high: one category with 24 options needs 1688 and stays put, with 25 it
    // needs 1756 and scrolls.
    const bool scrolls = l.contentHeight * l.scale > l.content.height;
    // A press that has already repeated a step can no longer become a scroll, so a finger
    // wandering while it holds plus does not move the list.
    if (!s.dragging && scrolls && s.repeats == 0 && std::fabs(dy) > kSlop * l.scale &&
        l.content.Contains(s.pressAt)) {
      s.dragging = true;
      // Forgetting the zone keeps the release of a scroll from clicking the part where it began.
      s.pressed.reset();
    }
    // Measured from the press and not summed frame by frame, so no error builds up. Moving up 60
    // pixels at scale 1 takes a scroll of 100 to 160; the next layout clamps it.
    if (s.dragging) s.scroll = s.scrollAtPress + dy / l.scale;
    if (s.pressed &&
        (s.pressed->part == DebugPanelPart::Increment ||
         s.pressed->part == DebugPanelPart::Decrement) &&
        s.pressed->rect.Contains(at) && now >= s.nextRepeat) {
      ++s.repeats;
      s.nextRepeat = now + kRepeatEvery;
      Step(s.pressed->container, s.pressed->option,
           s.pressed->part == DebugPanelPart::Increment ? 1 : -1);
    }
  }
  if (Input::CoverPressUp()) {
    std::optional<Zone> release = ZoneAt(l, at);
    if (s.pressed && release && *release == *s.pressed && !s.dragging) {
      // A hold that has already stepped must not add one more step on release.
      const bool stepped = s.repeats > 0 && (s.pressed->part == DebugPanelPart::Increment ||
                                             s.pressed->part == DebugPanelPart::Decrement);
      if (!stepped) Click(*s.pressed);
    }
    s.pressed.reset();
    s.dragging = false;
    // Releasing ends ownership, including that of the long press that opened the panel, which has
    // no pressed zone and so clicks nothing.
    s.ownsPress = false;
  }
}

// The order of the checks matters. Hiding switches off F1 and the corner press as well, and a
// closed panel only watches the corner. Escape first cancels a typed entry and closes the panel
// only when no field has focus.
void Pass() {
  auto& s = S();
  if (s.hidden) return;
  if (Input::GetKeyDown(KeyCode::F1)) {
    if (s.open)
      DebugPanel::Close();
    else
      DebugPanel::Open();
    return;
  }
  if (!s.open) {
    WatchCorner();
    return;
  }
  if (s.focus) {
    TypeInto();
  } else if (Input::GetKeyDown(KeyCode::Escape)) {
    DebugPanel::Close();
    return;
  }
  HandlePointer();
  // Polling picks up values the game changes without a notification. The open flag is tested again
  // because a click in HandlePointer may have closed the panel.
  if (s.open && Now() - s.lastRefresh >= kRefreshEvery) RefreshAll();
}

// Tells the input system whether the pointer is the panel's. While a button is down, and in the
// frame it goes up, the place where the press began decides, so a press begun on the game and
// dragged over the panel stays the game's.
bool Covers() {
  auto& s = S();
  s.coveringNow = false;
  if (s.hidden || !s.open) return false;
  // An owned press remains covered even when the pointer leaves the panel, so the panel gets its
  // release too.
  if (s.ownsPress) return s.coveringNow = true;
  const bool pressing = Input::GetMouseButton(0) || Input::GetMouseButtonUp(0);
  Vector3 m = Input::mousePosition();
  Vector2 p = pressing ? Input::pressPosition() : Vector2{m.x, m.y};
  std::optional<Rect> panel = DebugPanel::PanelRect();
  return s.coveringNow = panel && panel->Contains(p);
}

void DrawCentered(Painter& painter, const std::string& text, Rect box, float size, bool bold,
                  Color color) {
  TextStyle st;
  st.pixelSize = size;
  st.bold = bold;
  st.color = color;
  st.alignment = TextAnchor::MiddleCenter;
  st.wrap = false;
  painter.DrawText(text, box, st);
}

void DrawLeft(Painter& painter, const std::string& text, Rect box, float size, bool bold,
              Color color) {
  TextStyle st;
  st.pixelSize = size;
  st.bold = bold;
  st.color = color;
  st.alignment = TextAnchor::MiddleLeft;
  st.wrap = false;
  painter.DrawText(text, box, st);
}

// Pressed feedback. Channels are capped at 1, so a blue of 0.86 becomes 1 and not 1.01, and alpha
// is kept.
Color Lighter(Color c, bool on) {
  if (!on) return c;
  return {std::min(1.f, c.r + 0.15f), std::min(1.f, c.g + 0.15f), std::min(1.f, c.b + 0.15f), c.a};
}

// Lays out for the painter's size and shows the cached texts, so drawing calls no getters.
void Draw(Painter& painter) {
  auto& s = S();
  if (s.hidden || !s.open) return;
  const Layout l =
      MakeLayout(static_cast<float>(painter.width()), static_cast<float>(painter.height()));
  const float k = l.scale;
  const float text = kTextSize * k;
  auto isPressed = [&](const Zone& z) { return s.pressed && *s.pressed == z && !s.dragging; };

  painter.FillRoundedRect(l.panel, 24 * k, kBackground);
  painter.FillRoundedRect(l.title, 24 * k, kTitleColor);
  DrawLeft(painter, "Debug options",
           Rect{l.title.x + kPad * k, l.title.y, l.title.width * 0.7f, l.title.height}, 44 * k,
           true, kTextColor);

  const Rect clip = l.content;
  // Half-scrolled rows must not paint over the title. The clip is lifted after the rows, before
  // the close button, which lies outside the content area.
  painter.SetClip(&clip);
  const float left = l.panel.x + kPad * k;
  for (const Row& row : l.rows) {
    if (row.rect.y > clip.y + clip.height || row.rect.y + row.rect.height < clip.y) continue;
    const DebugOptionContainer& c = *s.entries[row.container].container;
    if (row.kind == Row::ContainerTitle) {
      DrawLeft(painter, c.title(), Rect{left, row.rect.y, row.rect.width, row.rect.height}, text,
               true, kFocusColor);
      continue;
    }
    if (row.kind == Row::Header) {
      const bool folded = s.folded.count({&c, row.category}) > 0;
      Rect band{row.rect.x + 8 * k, row.rect.y + 4 * k, row.rect.width - 16 * k,
                row.rect.height - 8 * k};
      // Built only to be compared with the stored press; headers are drawn from their rows.
      Zone z{DebugPanelPart::Header, row.container, -1, row.category, row.rect};
      painter.FillRoundedRect(band, 10 * k, Lighter(kHeaderColor, isPressed(z)));
      DrawLeft(painter, std::string(folded ? "\u25B8  " : "\u25BE  ") + row.category,
               Rect{left, row.rect.y, row.rect.width, row.rect.height}, text, true, kTextColor);
      continue;
    }
    const DebugOption& o = c.options()[row.option];
    // An option added since the last refresh has no cached text yet and shows as empty.
    const std::string& value =
        s.entries[row.container].values.size() > static_cast<size_t>(row.option)
            ? s.entries[row.container].values[row.option]
            : std::string();
    // Controls are drawn from the same zones that take presses, so what is seen and what can be
    // pressed stay in step.
    for (const Zone& z : l.zones) {
      if (z.container != row.container || z.option != row.option) continue;
      const bool down = isPressed(z);
      switch (z.part) {
        case DebugPanelPart::Button:
          painter.FillRoundedRect(z.rect, 14 * k, Lighter(kButtonColor, down));
          DrawCentered(painter, o.name, z.rect, text, true, kTextColor);
          break;
        case DebugPanelPart::Toggle: {
          const bool on = value == "on";
          painter.FillRoundedRect(z.rect, z.rect.height / 2,
                                  Lighter(on ? kOnColor : kOffColor, down));
          const float r = z.rect.height / 2 - 5 * k;
          // The knob's centre lies half the switch's height from the end, which makes it
          // concentric with the rounded side.
          const float cx =
              on ? z.rect.x + z.rect.width - z.rect.height / 2 : z.rect.x + z.rect.height / 2;
          painter.FillCircle({cx, z.rect.y + z.rect.height / 2}, r, kTextColor);
          break;
        }
        case DebugPanelPart::Decrement:
        case DebugPanelPart::Increment:
          painter.FillRoundedRect(z.rect, 12 * k, Lighter(kButtonColor, down));
          DrawCentered(painter, z.part == DebugPanelPart::Increment ? "+" : "\u2212", z.rect,
                       44 * k, true, kTextColor);
          break;
        case DebugPanelPart::Field: {
          const bool focused = s.focus == std::make_pair(row.container, row.option);
          // The focus outline is a full-size highlight with the field drawn over it, 3 units
          // smaller on each side.
          if (focused) painter.FillRoundedRect(z.rect, 12 * k, kFocusColor);
          Rect inner{z.rect.x + 3 * k, z.rect.y + 3 * k, z.rect.width - 6 * k,
                     z.rect.height - 6 * k};
          painter.FillRoundedRect(inner, 10 * k, kFieldColor);
          DrawCentered(painter, focused ? s.buffer + "|" : value, inner, text, false, kTextColor);
          break;
        }
        default:
          break;
      }
    }
    if (o.kind != DebugOptionKind::Action) {
      // The label ends 8 units before the leftmost control. In a number row on 1080x1920 it runs
      // from 54 to 626, as minus starts at 634.
      float editorLeft = l.panel.x + l.panel.width;
      for (const Zone& z : l.zones)
        if (z.container == row.container && z.option == row.option)
          editorLeft = std::min(editorLeft, z.rect.x);
      DrawLeft(painter, o.name, Rect{left, row.rect.y, editorLeft - left - 8 * k, row.rect.height},
               text, false, kTextColor);
      if (o.kind == DebugOptionKind::Bool) {
        // The state in words beside the switch, for screenshots and colour-blind testers.
        DrawLeft(painter, value, Rect{editorLeft - 90 * k, row.rect.y, 80 * k, row.rect.height},
                 text * 0.8f, false, kDimText);
      }
    }
  }
  painter.SetClip(nullptr);

  // Close button over the title.
  for (const Zone& z : l.zones) {
    if (z.part != DebugPanelPart::Close) continue;
    painter.FillRoundedRect(z.rect, 16 * k, Lighter(kHeaderColor, isPressed(z)));
    DrawCentered(painter, "\u00D7", z.rect, 56 * k, true, kTextColor);
  }
}

// The static initializer runs once per process, so Install and Open can both call this without
// adding a second cover. The cover stays registered after Close and Reset, when Covers simply
// answers false.
void EnsureCover() {
  static const bool registered = [] {
    Input::AddCover([] { return Covers(); });
    return true;
  }();
  (void)registered;
}

}  // namespace

// Works before an engine exists; the container is kept and the pass is installed later. Null and
// already registered containers are ignored, but adding a known one again still installs the panel
// in the current engine.
void DebugPanel::AddOptionContainer(std::shared_ptr<DebugOptionContainer> container) {
  if (!container) return;
  if (Engine* engine = Engine::CurrentOrNull()) Install(*engine);
  if (FindContainer(container.get()) >= 0) return;
  Entry e;
  e.container = container;
  if (INotifyPropertyChanged* source = container->notifier()) {
    // Held weakly, so the subscription does not keep the container alive. Its index is looked up
    // at each notification, because removing another container shifts it.
    std::weak_ptr<DebugOptionContainer> weak = container;
    e.token = source->PropertyChanged.Subscribe(
        [weak](INotifyPropertyChanged*, const PropertyChangedEventArgs& args) {
          auto c = weak.lock();
          int ci = c ? FindContainer(c.get()) : -1;
          if (ci < 0) return;
          Entry& entry = S().entries[ci];
          RefreshEntry(entry);
          (void)args;
        });
  }
  RefreshEntry(e);
  S().entries.push_back(std::move(e));
}

// Matches by address and ignores an unknown container. Erasing shifts the later indexes, so the
// focus and the pressed zone are dropped, and a typed entry is lost with them.
void DebugPanel::RemoveOptionContainer(const DebugOptionContainer* container) {
  auto& s = S();
  int ci = FindContainer(container);
  if (ci < 0) return;
  s.entries[ci].token.Unsubscribe();
  s.entries.erase(s.entries.begin() + ci);
  s.focus.reset();
  s.pressed.reset();
}

void DebugPanel::Install(Engine& engine) {
  EnsureCover();
  auto& s = S();
  // The address alone is not enough: a new engine could be created where an old one stood, and the
  // expired marker tells them apart.
  if (s.engine == &engine && !s.engineMarker.expired()) return;
  auto marker = std::make_shared<int>(0);
  // This empty handler exists only to own the marker. The panel keeps a weak reference, which
  // expires when the engine drops its handlers.
  engine.componentDestroyed().Subscribe([marker](Component*) {});
  s.engine = &engine;
  s.engineMarker = marker;
  engine.AddSystem(
      EnginePhase::FrameStart, [] { Pass(); }, kPassOrder);
}

// Hiding closes an open panel; showing it again does not reopen it.
void DebugPanel::SetHidden(bool hidden) {
  S().hidden = hidden;
  if (hidden) Close();
}

bool DebugPanel::IsHidden() {
  return S().hidden;
}

// Scroll and folding are kept from the last time. Values are refreshed before the overlay is set,
// so the first frame drawn is current. A call while hidden is logged only the first time.
void DebugPanel::Open() {
  auto& s = S();
  if (s.hidden) {
    if (!s.warnedHidden) Debug::Log("DebugPanel: hidden in this build");
    s.warnedHidden = true;
    return;
  }
  if (s.open) return;
  EnsureCover();
  s.open = true;
  s.pressed.reset();
  s.dragging = false;
  RefreshAll();
  Renderer::SetOverlay(kOverlayKey, kOverlayOrder, [](Painter& p) { Draw(p); });
  Debug::Log("DebugPanel: opened");
}

// Drops a typed entry without applying it. The close button still applies it, because Click
// commits first; closing with F1 does not.
void DebugPanel::Close() {
  auto& s = S();
  if (!s.open) return;
  s.open = false;
  s.focus.reset();
  s.pressed.reset();
  s.dragging = false;
  s.ownsPress = false;
  Renderer::RemoveOverlay(kOverlayKey);
  Debug::Log("DebugPanel: closed");
}

bool DebugPanel::IsOpen() {
  return S().open;
}

std::optional<Rect> DebugPanel::PanelRect() {
  if (!S().open || S().hidden) return std::nullopt;
  return ScreenLayout().panel;
}

// Close ignores both names, and Header uses only the category, taking the first match in any
// container. For the rest, a part that does not fit the option's kind gives nothing.
std::optional<Rect> DebugPanel::PartRect(std::string_view category, std::string_view name,
                                         DebugPanelPart part) {
  if (!S().open || S().hidden) return std::nullopt;
  const Layout l = ScreenLayout();
  int ci = -1, oi = -1;
  if (part != DebugPanelPart::Close && part != DebugPanelPart::Header &&
      !FindOption(category, name, ci, oi))
    return std::nullopt;
  for (const Zone& z : l.zones) {
    if (z.part != part) continue;
    if (part == DebugPanelPart::Header && z.category != category) continue;
    if (part != DebugPanelPart::Close && part != DebugPanelPart::Header &&
        (z.container != ci || z.option != oi))
      continue;
    // Only the part that is not scrolled out of sight.
    Rect r = z.rect;
    if (part != DebugPanelPart::Close) {
      // With the content starting at 1518, a part from 1500 to 1554 is reported as 1518 to 1554,
      // 36 high, so its centre can really be pressed.
      float lo = std::max(r.y, l.content.y);
      float hi = std::min(r.y + r.height, l.content.y + l.content.height);
      if (hi <= lo) return std::nullopt;
      r.y = lo;
      r.height = hi - lo;
    }
    return r;
  }
  return std::nullopt;
}

// Returns the cached text without calling the getter, so while the panel is closed it may be as
// old as the last refresh or notification. An unknown option and an action both give an empty
// string.
std::string DebugPanel::ValueText(std::string_view category, std::string_view name) {
  int ci = -1, oi = -1;
  if (!FindOption(category, name, ci, oi)) return {};
  auto& values = S().entries[ci].values;
  return static_cast<size_t>(oi) < values.size() ? values[oi] : std::string();
}

// Closes first, so the overlay goes away with the state. The engine and its marker are kept on
// purpose: the pass is still registered there, and forgetting them would make the next Install add
// it twice.
void DebugPanel::Reset() {
  Close();
  auto& s = S();
  for (Entry& e : s.entries) e.token.Unsubscribe();
  s.entries.clear();
  s.hidden = false;
  s.warnedHidden = false;
  s.folded.clear();
  s.scroll = 0;
  s.ownsPress = false;
  s.coveringNow = false;
  s.cornerPress = false;
  s.focus.reset();
  s.buffer.clear();
}

}  // namespace platform
