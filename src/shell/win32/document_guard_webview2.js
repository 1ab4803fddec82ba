// What every document tells the host before its own scripts run, for what
// the runtime does not say itself. The host judges each report by the
// document the runtime says sent it.
//
// print(). The runtime raises no event for window.print() and opens its print
// preview for whatever document asks. The document's own print lives on only
// in this closure, and is called when the host answers this document's
// request; a document outside the access table gets no answer and no print
// dialog. A page may replace or delete window.print (an app that prints its
// own way does); neither gives it the original back.
//
// The user's clicks and keys. The runtime counts a top-level navigation as
// the user's whichever frame the user clicked; a trusted click or key in the
// top-level document itself, which no page script can make, tells the host
// that the user acted there.
//
// The window's buttons the page marks (data-quorin-window-control). The host
// answers the window's hit test for them as the system's own buttons, so it
// needs where they are; the top-level document measures them with what it
// had before any of the page's scripts ran, and shows the look the host
// reports (data-quorin-window-control-state), since the pointer over them is
// the system's and the page sees none of it.
//
// The page's colour, for the band the window draws around it.
(function () {
  "use strict";
  var print = window.print;
  var webview = window.chrome && window.chrome.webview;
  var guard = function (replacement) {
    Object.defineProperty(window, "print", { value: replacement, writable: true, enumerable: true, configurable: true });
  };
  // A document that cannot reach the host cannot be admitted by it.
  if (!webview || typeof webview.postMessage !== "function" || typeof webview.addEventListener !== "function") {
    if (typeof print === "function") guard(function print() {});
    return;
  }
  var postMessage = webview.postMessage.bind(webview);
  var addListener = webview.addEventListener.bind(webview);
  var listen = window.addEventListener.bind(window);
  var now = Date.now;

  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var mark = "";
  for (var i = 0; i < words.length; i++) mark += ("0000000" + words[i].toString(16)).slice(-8);
  var ask = function (kind) { postMessage('{"kind":"' + kind + '","mark":"' + mark + '"}\n'); };

  // Keys come in runs: one report in a while is enough.
  var reported = 0;
  var activation = function (event) {
    if (!event.isTrusted) return;
    var at = now();
    if (event.type === "keydown" && at - reported < 250) return;
    reported = at;
    ask("activation");
  };
  // Capturing on the window, registered before any script of the page: the
  // first listener of every click and key, which no page listener precedes.
  listen("click", activation, true);
  listen("keydown", activation, true);

  var answers = [];
  addListener("message", function (event) {
    for (var i = 0; i < answers.length; i++) answers[i](event.data);
  });
  var prefix = "quorin:" + mark + "\n";
  var slice = Function.prototype.call.bind(String.prototype.slice);
  var parse = JSON.parse;

  if (window === window.top) {
    watchControls();
    watchShown();
    watchColour();
  }

  // The colour the window draws around the page: the theme colour the page
  // declares for the scheme in use, else its root's background, else its
  // body's. Sent again whenever it changes (a theme switch, the system's
  // light or dark mode), since the user sees the page's colour, not the
  // colour it had when it loaded.
  function watchColour() {
    var Document = window.Document, Element = window.Element, MutationObserver = window.MutationObserver;
    var get = window.getComputedStyle, Declaration = window.CSSStyleDeclaration;
    if (!Document || !Element || !MutationObserver || typeof get !== "function" || !Declaration) return;
    var bind = function (fn) { return Function.prototype.call.bind(fn); };
    var style = get.bind(window);
    var property = bind(Declaration.prototype.getPropertyValue);
    var query = bind(Document.prototype.querySelectorAll);
    var item = bind(window.NodeList.prototype.item);
    var attribute = bind(Element.prototype.getAttribute);
    var observe = bind(MutationObserver.prototype.observe);
    var code = bind(String.prototype.charCodeAt);
    var matches = typeof window.matchMedia === "function" ? window.matchMedia.bind(window) : null;
    var later = window.setTimeout.bind(window);
    var doc = document;
    var last = null;
    var pending = false;
    // Only what a colour is written with goes into the report; the host
    // reads the rest.
    var written = function (text) {
      if (typeof text !== "string" || text.length > 64) return "";
      for (var i = 0; i < text.length; i++) {
        var c = code(text, i);
        var allowed = (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 35 ||
                      c === 40 || c === 41 || c === 44 || c === 46 || c === 32 || c === 37;
        if (!allowed) return "";
      }
      return text;
    };
    var background = function (element) {
      if (!element) return "";
      var colour = written(property(style(element), "background-color"));
      return colour === "transparent" || colour === "rgba(0, 0, 0, 0)" ? "" : colour;
    };
    var colour = function () {
      var metas = query(doc, 'meta[name="theme-color"]');
      for (var i = 0, meta; (meta = item(metas, i)); i++) {
        var media = attribute(meta, "media");
        if (media && !(matches && matches(media).matches)) continue;
        var content = written(attribute(meta, "content"));
        if (content) return content;
      }
      return background(doc.documentElement) || background(doc.body);
    };
    var measure = function () {
      pending = false;
      var found = colour();
      if (found === last) return;
      last = found;
      postMessage('{"kind":"colour","mark":"' + mark + '","value":"' + found + '"}\n');
    };
    var schedule = function () {
      if (pending) return;
      pending = true;
      later(measure, 0);
    };
    observe(new MutationObserver(schedule), doc, { subtree: true, childList: true, attributes: true });
    if (matches) {
      var scheme = matches("(prefers-color-scheme: dark)");
      if (scheme && typeof scheme.addEventListener === "function") scheme.addEventListener("change", schedule);
    }
    listen("load", schedule, true);
    listen("transitionend", schedule, true);
    schedule();
  }

  // Once drawn, and again when loaded if a title bar has appeared since: a
  // page without one (a portal's sign-in page on the app's address, a
  // server's error page) gets the shell's strip. A title bar is an element
  // the runtime treats as the window's caption, along the top edge.
  function watchShown() {
    var Document = window.Document, get = window.getComputedStyle;
    var Declaration = window.CSSStyleDeclaration;
    if (!Document || typeof get !== "function" || !Declaration || !Document.prototype.elementsFromPoint) return;
    var bind = function (fn) { return Function.prototype.call.bind(fn); };
    var atPoint = bind(Document.prototype.elementsFromPoint);
    var property = bind(Declaration.prototype.getPropertyValue);
    var style = get.bind(window);
    var later = window.setTimeout.bind(window);
    var width = Object.getOwnPropertyDescriptor(window, "innerWidth");
    var innerWidth = width && width.get ? bind(width.get) : function () { return 0; };
    var doc = document;
    var reported = "";
    var titleBar = function () {
      var fractions = [0.1, 0.3, 0.5, 0.7, 0.9];
      for (var f = 0; f < 5; f++) {
        var found = atPoint(doc, innerWidth(window) * fractions[f], 10);
        for (var i = 0; i < found.length; i++) {
          var computed = style(found[i]);
          if (property(computed, "app-region") === "drag" || property(computed, "-webkit-app-region") === "drag") {
            return true;
          }
        }
      }
      return false;
    };
    var report = function () {
      later(function () {
        var found = titleBar() ? "true" : "false";
        if (reported === "true" || found === reported) return;
        reported = found;
        postMessage('{"kind":"shown","mark":"' + mark + '","title-bar":' + found + "}\n");
      }, 0);
    };
    if (doc.readyState === "loading") listen("DOMContentLoaded", report, true);
    else report();
    listen("load", report, true);
  }

  function watchControls() {
    var Element = window.Element, Document = window.Document, MutationObserver = window.MutationObserver;
    var Rect = window.DOMRectReadOnly, frame = window.requestAnimationFrame;
    var describe = Object.getOwnPropertyDescriptor;
    var ratio = describe(window, "devicePixelRatio") || (window.Window && describe(window.Window.prototype, "devicePixelRatio"));
    if (!Element || !Document || !MutationObserver || !Rect || typeof frame !== "function" || !ratio || !ratio.get) return;
    // Called as captured, whatever the page later puts on the prototypes.
    var bind = function (fn) { return Function.prototype.call.bind(fn); };
    var getter = function (name) { return bind(describe(Rect.prototype, name).get); };
    var query = bind(Document.prototype.querySelectorAll);
    var item = bind(window.NodeList.prototype.item);
    var rectOf = bind(Element.prototype.getBoundingClientRect);
    var attribute = bind(Element.prototype.getAttribute);
    var setAttribute = bind(Element.prototype.setAttribute);
    var removeAttribute = bind(Element.prototype.removeAttribute);
    var observe = bind(MutationObserver.prototype.observe);
    var left = getter("left"), top = getter("top"), width = getter("width"), height = getter("height");
    var scale = bind(ratio.get);
    var nextFrame = frame.bind(window);
    var empty = Object.create.bind(Object, null);
    var doc = document;
    var marked = "data-quorin-window-control";
    var lookAttribute = marked + "-state";
    var shown = empty();  // by name: the element the host was last told of
    var last = "";
    var pending = false;
    // Numbers written out by the language itself, never by a method the page
    // can replace; what is not a finite number is sent as nothing.
    var number = function (value) {
      return typeof value === "number" && value - value === 0 ? "" + value : "null";
    };

    var measure = function () {
      pending = false;
      var found = empty();
      var list = query(doc, "[" + marked + "]");
      for (var i = 0, element; (element = item(list, i)); i++) {
        var name = attribute(element, marked);
        if ((name !== "minimize" && name !== "maximize" && name !== "close") || found[name]) continue;
        var rect = rectOf(element);
        if (width(rect) > 0 && height(rect) > 0) found[name] = { element: element, rect: rect };
      }
      var controls = "";
      var names = ["minimize", "maximize", "close"];
      for (var n = 0; n < 3; n++) {
        var entry = found[names[n]], before = shown[names[n]];
        if (before && (!entry || entry.element !== before)) removeAttribute(before, lookAttribute);
        shown[names[n]] = entry ? entry.element : null;
        if (!entry) continue;
        var r = entry.rect;
        controls += (controls ? "," : "") + '{"control":"' + names[n] + '","rect":[' + number(left(r)) + "," +
                    number(top(r)) + "," + number(width(r)) + "," + number(height(r)) + "]}";
      }
      var report = '{"kind":"controls","mark":"' + mark + '","scale":' + number(scale(window)) +
                   ',"controls":[' + controls + "]}";
      // Each document says once what it marks, if nothing: what the document
      // before it marked is gone.
      if (report === last) return;
      last = report;
      postMessage(report + "\n");
    };
    var schedule = function () {
      if (pending) return;
      pending = true;
      nextFrame(measure);
    };
    // Whatever may move a button: the document changing (a look the host
    // set measures to the same report, which is not sent again), the window's
    // size or scaling, scrolling, an animation ending.
    observe(new MutationObserver(schedule), doc, { subtree: true, childList: true, attributes: true, characterData: true });
    listen("resize", schedule, true);
    listen("scroll", schedule, true);
    listen("load", schedule, true);
    listen("transitionend", schedule, true);
    listen("animationend", schedule, true);
    schedule();

    answers[answers.length] = function (data) {
      if (typeof data !== "string" || slice(data, 0, prefix.length) !== prefix) return;
      var look;
      try { look = parse(slice(data, prefix.length)); } catch (e) { return; }
      if (!look || typeof look.control !== "string" || !shown[look.control]) return;
      var element = shown[look.control];
      if (look.look === "hover" || look.look === "pressed") setAttribute(element, lookAttribute, look.look);
      else if (look.look === "none") removeAttribute(element, lookAttribute);
    };
  }

  if (typeof print !== "function") return;
  var call = Function.prototype.call.bind(print);
  var self = window;
  var granted = prefix + '{"print":true}';
  var asked = 0;
  answers[answers.length] = function (data) {
    if (data !== granted || asked === 0) return;
    asked -= 1;
    call(self);
  };
  guard(function print() {
    asked += 1;
    ask("print");
  });
})();
