#pragma once

// The windows show an app, not a web browser: the engine's own menu, its
// reload, history, find, print, save, source and developer keys, zoom, the
// mouse's back and forward buttons and navigation by a dropped file or link
// are all switched off. A page's own menus, its keys for copy and paste and
// its own drop areas keep working.

class QKeyEvent;
class QWebEngineProfile;
class QWebEngineView;

namespace zelk_studio_lib::browser_behaviours {

// Settings that every page of the profile takes (navigation on drop).
void block_in_profile(QWebEngineProfile& profile);

// The view's context menu and the input that would reach the engine's
// browser actions; also for the view's render widgets made later.
void block_in_view(QWebEngineView& view);

// Whether a key press is one of the browser's: reload, history, find, print,
// save, view source, developer tools or zoom.
bool is_browser_key(const QKeyEvent& event);

}  // namespace zelk_studio_lib::browser_behaviours
