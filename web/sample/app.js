"use strict";

// Sample page for QUORIN Desktop: draws its own title bar and drives the frameless window
// through `window.quorin`. In a plain browser the bridge is absent and the page stays usable,
// with the desktop controls disabled.
(() => {
  const Command = Object.freeze({
    minimize: "desktop_window_minimize",
    toggleMaximize: "desktop_window_toggle_maximize",
    close: "desktop_window_close",
    installUpdate: "install_desktop_update",
  });

  const kDownloading = "Downloading…";
  const kInstallerReady = "Installer downloaded. Close QUORIN to finish the update.";
  const kIdleDesktop = "No update in progress.";
  const kIdleBrowser = "Updates are installed by the QUORIN Desktop app.";
  const kToastLifetimeMs = 6000;
  const kMaxToasts = 3;

  /** @param {string} id */
  const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
  /** @param {string} id */
  const control = (id) => /** @type {HTMLButtonElement | HTMLInputElement} */ ($(id));

  let mode = "pending"; // "desktop" | "browser"
  let maximized = false;
  let updating = false;

  /** @returns {import("../quorin").QuorinApi | null} */
  function bridge() {
    const api = window.quorin;
    return api && typeof api.invoke === "function" ? api : null;
  }

  // The page promises the shell's failure text verbatim; anything that is not already a
  // string (a thrown Error from a broken bridge, say) is shown in its string form.
  function failureText(reason) {
    return typeof reason === "string" ? reason : String(reason);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const api = bridge();
      if (!api) {
        reject("desktop controls are unavailable");
        return;
      }
      const pending = args === undefined ? api.invoke(cmd) : api.invoke(cmd, args);
      Promise.resolve(pending).then(resolve, reject);
    });
  }

  // The shell holds its window for the whole download, so let the pending state reach the
  // screen first. Animation frames stop in a hidden window, hence the timer as a fallback.
  function afterNextPaint() {
    return new Promise((resolve) => {
      let done = false;
      const go = () => {
        if (!done) {
          done = true;
          resolve();
        }
      };
      requestAnimationFrame(() => setTimeout(go, 0));
      setTimeout(go, 100);
    });
  }

  function toast(title, text) {
    const host = $("toasts");
    while (host.childElementCount >= kMaxToasts) host.firstElementChild.remove();
    const item = document.createElement("div");
    item.className = "toast";
    item.setAttribute("role", "alert");
    const head = document.createElement("p");
    head.className = "toast-title";
    head.textContent = title;
    const body = document.createElement("p");
    body.className = "toast-text";
    body.textContent = text;
    item.append(head, body);
    host.append(item);
    setTimeout(() => item.remove(), kToastLifetimeMs);
  }

  // ---- title bar -------------------------------------------------------------------------

  function setVersion(kind, text) {
    const badge = $("app-version");
    badge.dataset.kind = kind;
    badge.textContent = text;
  }

  function loadVersion(api) {
    const app = api.app;
    if (!app || typeof app.getVersion !== "function") {
      setVersion("unknown", "unknown");
      return;
    }
    new Promise((resolve) => resolve(app.getVersion())).then(
      (version) => setVersion("version", String(version)),
      (reason) => {
        setVersion("unknown", "unknown");
        toast("Version unavailable", failureText(reason));
      },
    );
  }

  function setMaximized(value) {
    maximized = value;
    const button = $("btn-maximize");
    const label = value ? "Restore" : "Maximize";
    button.dataset.maximized = String(value);
    button.title = label;
    button.setAttribute("aria-label", label);
    $("window-state").textContent = value ? "Maximized" : "Normal";
  }

  // The shell tells the page whatever changed the window (its buttons, a double click on
  // the title bar, the window manager, a key), so the title bar follows the window itself:
  // the maximise button's icon, and a dimmed bar while another window has the focus.
  function showWindowState(state) {
    setMaximized(state.maximized === true || state.fullscreen === true);
    document.body.dataset.windowFocused = String(state.focused !== false);
  }

  function followWindowState(api) {
    if (!api.window || typeof api.window.getState !== "function") return;
    window.addEventListener("quorinwindowstate", (event) => showWindowState(event.detail));
    new Promise((resolve) => resolve(api.window.getState())).then(showWindowState, () => {});
  }

  function windowCommand(cmd, failureTitle, onSuccess) {
    invoke(cmd).then(
      () => onSuccess && onSuccess(),
      (reason) => toast(failureTitle, failureText(reason)),
    );
  }

  // ---- update ----------------------------------------------------------------------------

  function setUpdateStatus(state, text) {
    $("update-status").parentElement.dataset.state = state;
    $("update-status").textContent = text;
    $("update-close-now").hidden = state !== "success";
  }

  function showIdleHint() {
    if ($("update-status").parentElement.dataset.state !== "idle") return;
    setUpdateStatus("idle", mode === "desktop" ? kIdleDesktop : kIdleBrowser);
  }

  function setUpdateBusy(busy) {
    updating = busy;
    control("update-url").disabled = busy;
    control("update-install").disabled = busy || mode !== "desktop";
  }

  async function installUpdate(event) {
    event.preventDefault();
    if (updating || mode !== "desktop") return;
    setUpdateBusy(true);
    setUpdateStatus("pending", kDownloading);
    await afterNextPaint();
    // The shell trims and checks the address itself; sending it as typed keeps its
    // answer the only judge of what is acceptable.
    const downloadUrl = control("update-url").value;
    try {
      await invoke(Command.installUpdate, { downloadUrl });
      setUpdateStatus("success", kInstallerReady);
    } catch (reason) {
      setUpdateStatus("error", failureText(reason));
    } finally {
      setUpdateBusy(false);
    }
  }

  // ---- modes -----------------------------------------------------------------------------

  const windowButtons = () => ["btn-minimize", "btn-maximize", "btn-close"].map(control);

  function enterDesktop(api) {
    mode = "desktop";
    document.body.dataset.shell = "desktop";
    $("shell-mode").textContent = "desktop";
    $("browser-notice").hidden = true;
    for (const button of windowButtons()) button.disabled = false;
    setUpdateBusy(updating);
    $("update-install").title = "";
    showIdleHint();
    setVersion("pending", "…");
    loadVersion(api);
    followWindowState(api);
  }

  function enterBrowser() {
    mode = "browser";
    document.body.dataset.shell = "browser";
    $("shell-mode").textContent = "browser";
    $("browser-notice").hidden = false;
    for (const button of windowButtons()) button.disabled = true;
    setUpdateBusy(false);
    $("update-install").title = "Available in QUORIN Desktop";
    showIdleHint();
    setVersion("browser", "browser");
  }

  // The shell's script may be injected at document start or a little later; look once the
  // document is parsed and once more when it has loaded.
  function detect() {
    const api = bridge();
    if (api) {
      if (mode !== "desktop") enterDesktop(api);
    } else if (mode === "pending") {
      enterBrowser();
    }
  }

  function start() {
    $("btn-minimize").addEventListener("click", () =>
      windowCommand(Command.minimize, "Couldn't minimize the window"));
    $("btn-maximize").addEventListener("click", () =>
      windowCommand(Command.toggleMaximize,
        maximized ? "Couldn't restore the window" : "Couldn't maximize the window"));
    $("btn-close").addEventListener("click", () =>
      windowCommand(Command.close, "Couldn't close the window"));
    $("update-close-now").addEventListener("click", () =>
      windowCommand(Command.close, "Couldn't close the window"));
    $("update-form").addEventListener("submit", installUpdate);

    setMaximized(false);
    detect();
    if (document.readyState === "complete") return;
    window.addEventListener("load", detect, { once: true });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
