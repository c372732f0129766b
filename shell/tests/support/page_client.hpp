#pragma once

// A web channel client of the test's own in a window's page, in place of the
// front end's: `window.__call(name, ...args)` calls a method of the
// framework bridge and `window.__ipc(name, args)` a procedure; each gives the
// answer ({ok: value} or {error: message}), whether it came as the method's
// return value or later, in parts, by signal. It takes a caller's number of
// each object, as the front end does (`window.__callers`), and numbers its
// calls from `first_id`; `window.__heard` lists the [object, caller, id] of
// every answer's signal the page heard, whoever it was for. The page's own
// client hears no more from then on.

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QString>

#include "framework_bridge.hpp"

namespace zelk_studio_test {

// The script that installs the client; run it with run_async_js, which gives
// true once it is installed.
inline QString page_client_script(int first_id = 1000000) {
  QJsonArray later;
  const QMetaObject& meta = zelk_studio_lib::context::FrameworkBridge::staticMetaObject;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Method && method.returnType() == QMetaType::Void) {
      later.append(QString::fromLatin1(method.name()));
    }
  }
  return "const later = new Set(" + QString::fromUtf8(QJsonDocument(later).toJson(QJsonDocument::Compact)) + ");" +
         "let callId = " + QString::number(first_id) + ";" +
         R"(
  const t = qt.webChannelTransport; let id = 1000000; const pending = {};
  const waiting = {}; const parts = {}; const heard = {};
  const callers = {}; window.__callers = callers; window.__heard = [];
  t.onmessage = m => {
    const d = JSON.parse(m.data);
    if (d.type === 10 && pending[d.id]) pending[d.id](d.data);
    const on = d.type === 1 && heard[d.object + ':' + d.signal];
    if (on) on(...d.args);
  };
  const send = msg => new Promise(r => { const i = id++; pending[i] = r; t.send(JSON.stringify({...msg, id: i})); });
  const objects = await send({type: 3});
  const method = (object, name) => objects[object].methods.find(m => m[0] === name)[1];
  const answers = async object => {
    const index = name => objects[object].signals.find(s => s[0] === name)?.[1];
    if (index('answered') === undefined) return;
    callers[object] = await send({type: 6, object, method: method(object, 'caller'), args: []});
    const ours = (caller, cid) => {
      window.__heard.push([object, caller, cid]);
      return caller === callers[object];
    };
    heard[object + ':' + index('answered_part')] = (caller, cid, part) => {
      if (ours(caller, cid)) parts[object + cid] = (parts[object + cid] ?? '') + part;
    };
    heard[object + ':' + index('answered')] = (caller, cid, text) => {
      if (!ours(caller, cid)) return;
      const whole = (parts[object + cid] ?? '') + text;
      delete parts[object + cid];
      let answer;
      try { answer = JSON.parse(whole); } catch { answer = {broken: whole.length}; }
      waiting[object + cid]?.(answer);
    };
    t.send(JSON.stringify({type: 7, object, signal: index('answered_part')}));
    t.send(JSON.stringify({type: 7, object, signal: index('answered')}));
  };
  await answers('framework');
  if (objects.ipc) await answers('ipc');
  const answered = async (object, name, args) => {
    const cid = callId++;
    const answer = new Promise(r => { waiting[object + cid] = r; });
    await send({type: 6, object, method: method(object, name), args: [callers[object], cid, ...args]});
    return answer;
  };
  window.__call = (name, ...args) => later.has(name)
    ? answered('framework', name, args)
    : send({type: 6, object: 'framework', method: method('framework', name), args});
  window.__ipc = (name, args = {}) => answered('ipc', 'invoke', ['zs_ipc__' + name, JSON.stringify(args)]);
  return true;)";
}

}  // namespace zelk_studio_test
