// Runs in the page's world of every document before its scripts. Only the
// document's own requests go through it; a document that replaces it only
// changes its own answer.
(function () {
  if (typeof Notification !== "function" || typeof Notification.requestPermission !== "function") return;
  const notification = Notification;
  const ask = notification.requestPermission;
  const apply = Reflect.apply;
  const resolved = Promise.resolve.bind(Promise);
  Object.defineProperty(Notification, "requestPermission", {
    configurable: true, enumerable: true, writable: true,
    value: { requestPermission(callback) {
      const state = notification.permission;
      if (state === "default") return apply(ask, notification, arguments);
      const settled = resolved(state);
      if (typeof callback === "function") settled.then(callback);
      return settled;
    } }.requestPermission,
  });
})
