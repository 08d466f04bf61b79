/*
 * Shows the stored cross promotion game as a card with a looping video over a dimmed screen, and
 * reports impressions and clicks on it. Awake readies the view and subscribes to the player; Show
 * then fills in the texts and starts PlayRoutine, which waits for the video before playing it. The
 * player's started event sends the impression, and its error event closes the panel. The game is
 * read from RixCrossPromo whenever it is needed, so the panel keeps no copy between calls.
 */
#include "sdk/crosspromo/cross_promotion_panel.h"

#include <exception>
#include <stdexcept>

#include "platform/services/url_opener.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_build.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/crosspromo/rix_cross_promo.h"
#include "sdk/net/request_runner.h"

namespace rix {

using platform::Button;
using platform::Color;
using platform::GameObject;
using platform::Handle;
using platform::RectTransform;
using platform::Text;
using platform::Transform;
using platform::Vector2;

namespace {

using platform::ui::AddButton;
using platform::ui::AddText;
using platform::ui::Hex;
using platform::ui::Node;

const Color kDim = Hex("#10141C");
const Color kCard = Hex("#FFFFFF");
const Color kInk = Hex("#1E2433");
const Color kPlay = Hex("#27AE60");
const Color kMuted = Hex("#8A93A6");
const Color kFrame = Hex("#000000");

// The stored game with its video path; throws when either is missing.
std::pair<GetCrossPromotionResponse, std::string> StoredGame() {
  RixCrossPromo* promo = RixCrossPromo::Instance();
  if (!promo || !promo->Game()) throw std::runtime_error("no cross promo game is chosen");
  const GetCrossPromotionResponse& game = *promo->Game();
  std::string why;
  // The result of VideoPath is dereferenced just below, so a refused file name has to throw here,
  // carrying the reason.
  if (!RixCrossPromo::VideoFileName(game, &why))
    throw std::invalid_argument("cross promo video name refused: " + why);
  return {game, *promo->VideoPath(game)};
}

}  // namespace

// A panel that already has a CrossPromoGO keeps that view, and a missing player is looked up or
// added on the same object. The base call registers the component.
void CrossPromotionPanel::Awake() {
  AutoComponentSingleton<CrossPromotionPanel>::Awake();
  if (!CrossPromoGO) BuildPanel();
  if (!Player) {
    platform::VideoPlayer* p = GetComponent<platform::VideoPlayer>();
    if (!p) p = gameObject()->AddComponent<platform::VideoPlayer>();
    Player = Handle<platform::VideoPlayer>(p);
  }
  Player->isLooping = true;
  Player->started.Subscribe(this, [this](platform::VideoPlayer*) { OnPlayerStarted(); });
  Player->errorReceived.Subscribe(
      this, [this](platform::VideoPlayer*, const std::string& message) { OnPlayerError(message); });
  // Stays hidden until PlayRoutine activates it.
  if (CrossPromoGO) CrossPromoGO->SetActive(false);
}

// Builds the default view in code and stores handles to the parts that Show and PlayRoutine fill
// later: the headline, the button text and the video image.
void CrossPromotionPanel::BuildPanel() {
  if (!GetComponent<platform::Canvas>()) {
    auto* c = gameObject()->AddComponent<platform::Canvas>();
    c->sortingOrder = 900;  // over the game's screens, under the consent screens
  }
  if (!GetComponent<platform::GraphicRaycaster>())
    gameObject()->AddComponent<platform::GraphicRaycaster>();

  GameObject* screen = Node(transform(), "CrossPromo", {0, 0}, {0, 0});
  RectTransform* rt = RectTransform::Of(screen);
  // Anchors at opposite corners with a zero size stretch the screen over its whole parent.
  rt->setAnchorMin({0, 0});
  rt->setAnchorMax({1, 1});
  auto* dim = screen->AddComponent<platform::Image>();
  dim->setColor(Color{kDim.r, kDim.g, kDim.b, 0.88f});  // takes the touches meant for the game
  CrossPromoGO = Handle<GameObject>(screen);

  GameObject* card = Node(screen->transform(), "Card", {0, 0}, {960, 1240});
  auto* bg = card->AddComponent<platform::Image>();
  bg->shape = platform::ImageShape::RoundedRect;
  bg->cornerRadius = 44;
  bg->setColor(kCard);
  Transform* c = card->transform();

  AddText(c, "Label", {0, 540}, {700, 60}, 34, kMuted, true)->text = "MORE GAMES";
  HeadlineText = Handle<Text>(AddText(c, "Headline", {0, 400}, {860, 200}, 54, kInk, true));

  // The frame is 16:9: 880 / 16 = 55, and 55 * 9 = 495.
  GameObject* frame = Node(c, "VideoFrame", {0, 30}, {880, 495});
  frame->AddComponent<platform::Image>()->setColor(kFrame);
  GameObject* video = Node(frame->transform(), "Video", {0, 0}, {880, 495});
  auto* raw = video->AddComponent<platform::RawImage>();
  raw->raycastTarget = false;
  Image = Handle<platform::RawImage>(raw);

  Button* play = AddButton(c, "PlayButton", {0, -400}, {640, 150}, kPlay, 75);
  play->onClick.Subscribe(this, [this] { OnPlayClick(); });
  ButtonText = Handle<Text>(
      AddText(play->transform(), "Text", {0, 0}, {640, 150}, 56, Color{1, 1, 1, 1}, true));

  Button* close = AddButton(c, "CloseButton", {410, 550}, {96, 96}, Hex("#E6E9EF"), 48);
  close->onClick.Subscribe(this, [this] { Hide(); });
  AddText(close->transform(), "Text", {0, 0}, {96, 96}, 56, kInk, true)->text = "\xC3\x97";
}

// Already true while the video is still being prepared, since PlayRoutine activates the view
// first.
bool CrossPromotionPanel::IsShowing() const {
  return CrossPromoGO && CrossPromoGO->activeSelf();
}

// Does nothing without stored promotion data. A standard exception after that, such as the one for
// a refused video name, is logged and closes the panel, even one left open by an earlier call.
void CrossPromotionPanel::Show() {
  if (!PrefsStorage::Instance().HasKey(Constants::CrossPromotionData)) return;
  try {
    Log::Info("Showing Cross Promotion panel...", "Show");
    // A routine from an earlier Show may still be waiting on the player; left running, it would
    // call Play a second time.
    platform::StopAllCoroutines(this);
    const auto [game, path] = StoredGame();
    if (!Player) throw std::runtime_error("cross promotion panel has no video player");
    Player->url = "file://" + path;
    if (HeadlineText) HeadlineText->text = game.Text;
    if (ButtonText) ButtonText->text = game.ButtonText;
    platform::StartCoroutine(this, PlayRoutine(this));
  } catch (const std::exception& e) {
    Log::Exception(e, "Show");
    Hide();
  }
}

platform::Routine CrossPromotionPanel::PlayRoutine(CrossPromotionPanel* panel) {
  if (panel->CrossPromoGO) panel->CrossPromoGO->SetActive(true);
  platform::Handle<platform::VideoPlayer> player = panel->Player;
  if (!player) co_return;
  player->Prepare();
  auto prepared = [player] { return player && player->isPrepared(); };
  co_await platform::WaitUntil(prepared);
  // The player may have been destroyed during the wait, so the handle is tested again. The texture
  // is read only once preparation is done.
  if (!player) co_return;
  if (panel->Image) panel->Image->texture = player->texture();
  player->Play();
}

// Tied to the start of playback rather than to Show, so a video that never starts sends no
// impression.
void CrossPromotionPanel::OnPlayerStarted() {
  try {
    Log::Debug("VideoPlayer: started", "OnPlayerStarted");
    RixCrossPromo* promo = RixCrossPromo::Instance();
    if (!promo || !promo->Game()) throw std::runtime_error("no cross promo game is chosen");
    const GetCrossPromotionResponse game = *promo->Game();
    if (RequestRunner* runner = RequestRunner::Instance()) runner->AdjustTrack(game.ImpressionUrl);
    if (RixAnalytics::Exists())
      RixAnalytics::Instance()->LogCrossPromoImpression(game.GameId, game.GameName, game.Creative);
  } catch (const std::exception& e) {
    Log::Exception(e, "OnPlayerStarted");
  }
}

void CrossPromotionPanel::OnPlayerError(const std::string& message) {
  Log::Debug("VideoPlayer: error: " + message, "OnPlayerError");
  Hide();
}

void CrossPromotionPanel::OnPlayClick() {
  try {
    RixCrossPromo* promo = RixCrossPromo::Instance();
    if (!promo || !promo->Game()) throw std::runtime_error("no cross promo game is chosen");
    const GetCrossPromotionResponse game = *promo->Game();
    if (RequestRunner* runner = RequestRunner::Instance()) runner->AdjustTrack(game.ClickUrl);
    if (RixAnalytics::Exists())
      RixAnalytics::Instance()->LogCrossPromoClick(game.GameId, game.GameName, game.Creative);
    const std::optional<std::string> link = RixCrossPromo::StoreLink(game.AndroidBundleId);
    // The click has been reported by now, so a malformed bundle id only keeps the store from
    // opening.
    if (!link) {
      Log::Error("Not opening the store: malformed bundle id of " + game.GameId, "OnPlayClick");
      return;
    }
    platform::UrlOpener::OpenURL(*link);
  } catch (const std::exception& e) {
    Log::Exception(e, "OnPlayClick");
  }
}

// Serves the close button, player errors and a failed Show. Stopping the routine matters as much
// as hiding the view: one still waiting for preparation would otherwise start the video behind a
// closed panel.
void CrossPromotionPanel::Hide() {
  if (CrossPromoGO) CrossPromoGO->SetActive(false);
  platform::StopAllCoroutines(this);
  if (Player) Player->Stop();
}

}  // namespace rix
