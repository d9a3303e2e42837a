// The page script that gives the page its bridge object, window.kelvara:
// invoke(command, args) and listen(event, handler), both returning promises.
#pragma once

namespace kelvara::platform::linux_impl {

// Runs in the top frame at document start, before the page's own script.
// Commands travel through the "kelvara" script-message channel, which
// replies with {"ok":true,"value":V} or {"ok":false,"error":TEXT}; events
// arrive through the hidden function __kelvara_emit(name, payloadJsonText).
inline constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kelvara;
  if (!channel || window.kelvara) return;
  const post = channel.postMessage.bind(channel);
  const textOf = (value) => String(value && value.message ? value.message : value);

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const name = String(command);
    let message;
    try {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = raw ? JSON.stringify({ command: name, raw: true })
                    : JSON.stringify({ command: name, args: args === undefined ? {} : args });
    } catch (error) {
      reject(`invalid arguments for command ${name}: ${textOf(error)}`);
      return;
    }
    post(message).then((reply) => {
      let answer;
      try {
        answer = JSON.parse(reply);
      } catch (error) {
        reject(`unreadable answer for command ${name}`);
        return;
      }
      if (answer.ok) resolve(answer.value);
      else reject(String(answer.error));
    }, (error) => reject(textOf(error)));
  });

  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { listeners.get(name)?.delete(id); });
  };

  const emit = (event, payloadText) => {
    const group = listeners.get(event);
    if (!group) return;
    const payload = JSON.parse(payloadText);
    for (const [id, handler] of [...group]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "kelvara",
                        { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__kelvara_emit", { ...fixed, value: emit });
})();)JS";

}  // namespace kelvara::platform::linux_impl
