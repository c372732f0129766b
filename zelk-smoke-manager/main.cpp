// Entry of zelk_smoke_manager.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1280, 800);
  window.show();
  return QApplication::exec();
}
