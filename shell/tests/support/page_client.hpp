#pragma once

// A web channel client of the test's own in a window's page, in place of the
// front end's: `window.__call(name, ...args)` calls a method of the
// framework bridge and `window.__ipc(name, args)` a procedure; each gives the
// answer ({ok: value} or {error: message}), whether it came as the method's
// return value or later, in parts, by signal. Its ids start far above the
// front end's own.

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QString>

#include "framework_bridge.hpp"

namespace zelk_studio_test {

// The script that installs the client; run it with run_async_js, which gives
// true once it is installed.
inline QString page_client_script() {
  QJsonArray later;
  const QMetaObject& meta = zelk_studio_lib::context::FrameworkBridge::staticMetaObject;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Method && method.returnType() == QMetaType::Void) {
      later.append(QString::fromLatin1(method.name()));
    }
  }
  return "const later = new Set(" + QString::fromUtf8(QJsonDocument(later).toJson(QJsonDocument::Compact)) + ");" +
         R"(
  const t = qt.webChannelTransport; let id = 1000000; const pending = {};
  let callId = 1000000; const waiting = {}; const parts = {}; const heard = {};
  t.onmessage = m => {
    const d = JSON.parse(m.data);
    if (d.type === 10 && pending[d.id]) pending[d.id](d.data);
    const on = d.type === 1 && heard[d.object + ':' + d.signal];
    if (on) on(...d.args);
  };
  const send = msg => new Promise(r => { const i = id++; pending[i] = r; t.send(JSON.stringify({...msg, id: i})); });
  const objects = await send({type: 3});
  const answers = object => {
    const index = name => objects[object].signals.find(s => s[0] === name)?.[1];
    if (index('answered') === undefined) return;
    heard[object + ':' + index('answered_part')] = (cid, part) => { parts[object + cid] = (parts[object + cid] ?? '') + part; };
    heard[object + ':' + index('answered')] = (cid, text) => {
      const whole = (parts[object + cid] ?? '') + text;
      delete parts[object + cid];
      waiting[object + cid]?.(JSON.parse(whole));
    };
    t.send(JSON.stringify({type: 7, object, signal: index('answered_part')}));
    t.send(JSON.stringify({type: 7, object, signal: index('answered')}));
  };
  answers('framework');
  if (objects.ipc) answers('ipc');
  const method = (object, name) => objects[object].methods.find(m => m[0] === name)[1];
  const answered = async (object, name, args) => {
    const cid = callId++;
    const answer = new Promise(r => { waiting[object + cid] = r; });
    await send({type: 6, object, method: method(object, name), args: [cid, ...args]});
    return answer;
  };
  window.__call = (name, ...args) => later.has(name)
    ? answered('framework', name, args)
    : send({type: 6, object: 'framework', method: method('framework', name), args});
  window.__ipc = (name, args = {}) => answered('ipc', 'invoke', ['zs_ipc__' + name, JSON.stringify(args)]);
  return true;)";
}

}  // namespace zelk_studio_test
