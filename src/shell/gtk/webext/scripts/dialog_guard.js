// Runs in the page's world of every document before its scripts;
// `tell(kind, before)` with `names` the dialog kinds of bridge_messages.h by
// name. Built-ins are captured now, before the page can replace them;
// `arguments` is passed as it is (Reflect.apply reads it by index, not
// through the page's iterator).
(function (tell, names) {
  "use strict";
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const kinds = { alert: names.alert, confirm: names.confirm, prompt: names.prompt, print: names.print };
  const self = window;
  for (const name of ["alert", "confirm", "prompt", "print"]) {
    const original = self[name];
    if (typeof original !== "function") continue;
    const kind = kinds[name];
    const guarded = { [name]() {
      tell(kind, true);
      try {
        return apply(original, self, arguments);
      } finally {
        tell(kind, false);
      }
    } }[name];
    define(self, name, { value: guarded, writable: true, enumerable: true, configurable: true });
  }
})
