#include "zelk_studio_lib/context.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <zelk/log.hpp>

#include "zelk_studio_lib/assets.hpp"
#include "zelk_studio_lib/browser_behaviours.hpp"

namespace zelk_studio_lib::context {
namespace {

constexpr const char* page_host = "app";

auto logger() { return zelk::log::target("zelk_studio_lib::context"); }

QByteArray scheme_name() { return QByteArray(scheme.data(), static_cast<qsizetype>(scheme.size())); }

// Serves the asset table to every page.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QUrl url = job->requestUrl();
    std::string key = url.path().toStdString();
    if (key.empty() || key == "/") key = "/index.html";
    const assets::Asset* asset = url.host() == page_host ? assets::find(key) : nullptr;
    if (asset == nullptr) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto body = assets::unpack(*asset);
    if (!body) {
      logger()->error("{}", body.error());
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(body->data(), static_cast<qsizetype>(body->size())));
    const auto type = assets::content_type(key);
    job->reply(QByteArray(type.data(), static_cast<qsizetype>(type.size())), buffer);
  }
};

// Pages reach only the app's own scheme and the loopback API server.
class RequestRules : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!request_allowed(info.requestUrl())) {
      logger()->warn("Blocked a request to {}", info.requestUrl().toString().toStdString());
      info.block(true);
    }
  }
};

struct ChannelObjects {
  std::mutex mutex;
  std::vector<std::pair<std::string, ChannelObjectFactory>> factories;
};

ChannelObjects& channel_objects() {
  static ChannelObjects objects;
  return objects;
}

QWebEngineProfile* the_profile = nullptr;

}  // namespace

QUrl entry_url(std::string_view mode) {
  QUrl url;
  url.setScheme(QString::fromLatin1(scheme_name()));
  url.setHost(page_host);
  url.setPath("/index.html");
  if (!mode.empty()) url.setQuery("mode=" + QString::fromLatin1(mode.data(), static_cast<qsizetype>(mode.size())));
  return url;
}

void register_scheme() {
  QWebEngineUrlScheme own(scheme_name());
  own.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  own.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(own);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void apply_identity() {
  QCoreApplication::setApplicationName(QString::fromUtf8(identifier.data(), identifier.size()));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(version.data(), version.size()));
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(product_name.data(), product_name.size()));
  // Shown until the front end sets a window's own icon.
  QGuiApplication::setWindowIcon(QIcon(resource_dir() + "/default_icon.png"));
}

std::optional<std::string> web_engine_refusal() {
  if (::getuid() != 0 && ::geteuid() != 0) return std::nullopt;
  // The two ways the engine is told to run without its sandbox.
  if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) return std::nullopt;
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    for (const QString& flag : QString::fromLocal8Bit(flags).split(' ', Qt::SkipEmptyParts)) {
      if (flag == "--no-sandbox") return std::nullopt;
    }
  }
  return std::string(web_engine_as_root_message);
}

std::string web_engine_refusal_in_running_instance_message(int pid) {
  return "No window can be shown: the web engine does not run as root with its sandbox on, and the running "
         "zelk-studio (process " + std::to_string(pid) + ") was started without QTWEBENGINE_DISABLE_SANDBOX=1; "
         "end it (zelk-studio server stop) and start it again as another user, or with QTWEBENGINE_DISABLE_SANDBOX=1";
}

QWebEngineProfile& profile() {
  if (the_profile == nullptr) {
    // A named profile keeps its storage on disk, under the app's data folder.
    the_profile = new QWebEngineProfile(QString::fromUtf8(package_name.data(), package_name.size()));
    the_profile->setPersistentStoragePath(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/webview");
    the_profile->setCachePath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/webview");
    the_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    the_profile->installUrlSchemeHandler(scheme_name(), new AssetSchemeHandler(the_profile));
    the_profile->setUrlRequestInterceptor(new RequestRules(the_profile));
    browser_behaviours::block_in_profile(*the_profile);
  }
  return *the_profile;
}

void release_profile() {
  delete the_profile;
  the_profile = nullptr;
}

QString resource_dir() { return QCoreApplication::applicationDirPath() + "/resources"; }

bool request_allowed(const QUrl& url) {
  const QString s = url.scheme();
  if (s == QLatin1String(scheme_name())) return url.host() == page_host;
  if (s == "data" || s == "blob") return true;
  if (s == "http" || s == "ws") {
    const QString host = url.host();
    return host == "127.0.0.1" || host == "localhost";
  }
  return false;
}

bool opener_allowed(const QUrl& url) {
  const QString s = url.scheme();
  return s == "mailto" || s == "tel" || s == "http" || s == "https";
}

PageLabel::PageLabel(std::optional<std::string> label, QObject* parent) : QObject(parent), label_(std::move(label)) {}

void PageLabel::assign(std::string label) {
  if (label_) return;
  label_ = std::move(label);
  emit assigned();
}

void PageLabel::note_waiting() {
  if (waiting_) return;
  waiting_ = true;
  emit waiting_for_window();
}

void add_channel_object(std::string name, ChannelObjectFactory factory) {
  auto& objects = channel_objects();
  std::lock_guard lock(objects.mutex);
  objects.factories.emplace_back(std::move(name), std::move(factory));
}

void for_each_channel_object(
    const std::function<void(const std::string&, const ChannelObjectFactory&)>& visit) {
  auto& objects = channel_objects();
  std::lock_guard lock(objects.mutex);
  for (const auto& [name, factory] : objects.factories) visit(name, factory);
}

}  // namespace zelk_studio_lib::context
