// Pages of the gallery: each file of gallery/ registers the pages it can
// build with a static PageRegistration.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace gallery {

// Builds the page's widget in its scripted state, ready to be grabbed.
using PageFactory = std::function<std::unique_ptr<QWidget>()>;

std::map<QString, PageFactory>& pages();

struct PageRegistration {
  PageRegistration(const QString& name, PageFactory factory) { pages().emplace(name, std::move(factory)); }
};

}  // namespace gallery
