// The gallery: renders one page (a screen in a scripted state) into a PNG.
//   zelk_smoke_manager_gallery --page NAME --out FILE.png
//   zelk_smoke_manager_gallery --list
#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "page_registry.hpp"
#include "styles/app_style.hpp"

namespace gallery {

// Runs one page per process: main looks the page up by name, calls its factory, shows the widget
// and saves a grab of it as a PNG. The map lives inside pages() and is made on the first call, so
// static registrations in other source files can add to it whichever of them is initialised first.
// Bad arguments end with status 2 before any page is built, a failed save with 1.
std::map<QString, PageFactory>& pages() {
  static std::map<QString, PageFactory> registered;
  return registered;
}

}  // namespace gallery

namespace {

const gallery::PageRegistration empty_page{"empty", [] {
  auto page = std::make_unique<QWidget>();
  page->resize(1280, 800);
  return page;
}};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  smoke_manager::applyAppStyle(app);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption page_option("page", "The page to render.", "NAME");
  const QCommandLineOption out_option("out", "The PNG file to write.", "FILE");
  const QCommandLineOption list_option("list", "List the pages.");
  parser.addOptions({page_option, out_option, list_option});
  parser.process(app);

  if (parser.isSet(list_option)) {
    for (const auto& [name, factory] : gallery::pages()) std::printf("%s\n", qPrintable(name));
    return 0;
  }
  const auto found = gallery::pages().find(parser.value(page_option));
  if (found == gallery::pages().end() || !parser.isSet(out_option)) {
    std::fprintf(stderr, "usage: --page NAME --out FILE.png (--list shows the pages)\n");
    return 2;
  }
  // Declared after app, so the page and its child widgets are destroyed while the QApplication
  // still exists, as Qt requires.
  const auto page = found->second();
  page->show();
  QApplication::processEvents();
  if (!page->grab().save(parser.value(out_option), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(out_option)));
    return 1;
  }
  return 0;
}
