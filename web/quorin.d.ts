/**
 * Page-side API of QUORIN Desktop.
 *
 * The desktop shell places `window.quorin` in every page of its main window before the page's
 * own scripts run. In an ordinary browser the object is absent, so always check for it:
 *
 * ```ts
 * const quorin = window.quorin;
 * if (quorin) {
 *   await quorin.invoke("desktop_window_minimize");
 * }
 * ```
 *
 * Only pages of the product's own origins may call the commands; any other page gets the
 * rejection "Command {cmd} not allowed by ACL".
 */

/**
 * The value a rejected `invoke` promise carries: always a plain string, never an `Error`.
 *
 * For the four desktop commands it is a fixed lower-case English message, for example
 * "invalid download url", "failed to minimize window: runtime error: failed to send message
 * to the webview", "Command {cmd} not found" or "Command {cmd} not allowed by ACL".
 * Arguments larger than 4 MiB (as JSON text, or as bytes) are not sent at all: the promise
 * rejects with "Command {cmd} arguments exceed the bridge limit of 4194304 bytes".
 * There are no numeric error codes.
 *
 * ```ts
 * try {
 *   await quorin.invoke("install_desktop_update", { downloadUrl });
 * } catch (reason) {
 *   const message = reason as QuorinCommandError;
 * }
 * ```
 */
export type QuorinCommandError = string;

/**
 * Raw bytes as command arguments. The shell hands them to the command as a byte payload
 * instead of an argument object; none of the desktop commands accepts bytes for its named
 * arguments (`install_desktop_update` rejects them with "invalid args `downloadUrl` for
 * command `install_desktop_update`: command install_desktop_update expected a value for key
 * downloadUrl but the IPC call used a bytes payload").
 */
export type QuorinBytes = ArrayBuffer | ArrayBufferView | number[];

/** Named arguments: a JSON object whose members are the command's arguments. */
export type QuorinArgs = Record<string, unknown>;

/** Arguments of `install_desktop_update`. */
export interface InstallDesktopUpdateArgs {
  /**
   * Address of the installer. Must begin with "https://" or "http://" (white space around it
   * is removed first); a path ending in ".msi" is installed as an MSI package, anything else
   * as an executable installer.
   */
  downloadUrl: string;
}

/** Names of the three window commands; each acts on the window that shows the page. */
export type QuorinWindowCommand =
  | "desktop_window_minimize"
  | "desktop_window_toggle_maximize"
  | "desktop_window_close";

/** Every command name the desktop shell handles. */
export type QuorinCommand = QuorinWindowCommand | "install_desktop_update";

/** The `app` part of the API. */
export interface QuorinAppApi {
  /** The desktop shell's version, for example "0.1.3". */
  getVersion(): Promise<string>;
}

/**
 * The window's state. A page that draws its own title bar follows it: the maximise button's
 * icon, a dimmed bar while another window has the focus.
 */
export interface QuorinWindowState {
  /** Maximised, by any route: the page's button, a double click on its title bar, the window manager, a key. */
  readonly maximized: boolean;
  /** Minimised to the taskbar. */
  readonly minimized: boolean;
  /** Made full screen (by the window manager or a key; there is no command for it). */
  readonly fullscreen: boolean;
  /** The window has the keyboard focus: it is the active window. */
  readonly focused: boolean;
}

/**
 * Dispatched on `window` in the window's top-level document whenever any part of
 * {@link QuorinWindowState} changes, whatever changed it. Only documents that may use the
 * window commands receive it.
 *
 * ```ts
 * window.addEventListener("quorinwindowstate", (event) => {
 *   titleBar.classList.toggle("inactive", !event.detail.focused);
 * });
 * ```
 */
export type QuorinWindowStateEvent = CustomEvent<QuorinWindowState>;

/**
 * The values of the `data-quorin-window-control` attribute, which marks the page's own
 * minimise, maximise and close buttons:
 *
 * ```html
 * <button data-quorin-window-control="maximize" onclick="...">…</button>
 * ```
 *
 * On Windows, in the window's top-level document where the window commands are allowed, the
 * window answers for the first visible button of each kind as the system's own button: Windows 11
 * shows its snap layouts while the pointer rests on the maximise button, and a click there
 * minimises, maximises or restores, or closes the window, without the page's click handler. The
 * pointer over a marked button is then the system's: the page sees no `:hover` or `:active`, and
 * the shell sets `data-quorin-window-control-state` on the button instead (see
 * {@link QuorinWindowControlState}). Where the positions come from is measured by the shell
 * itself before the page's scripts run. Elsewhere (Linux, frames, other documents) the mark
 * changes nothing and the buttons work as the page's own.
 */
export type QuorinWindowControl = "minimize" | "maximize" | "close";

/**
 * The value of `data-quorin-window-control-state` on a marked button while the system owns
 * the pointer over it: `"hover"` while the pointer is over it, `"pressed"` while the left
 * button is held down on it; absent otherwise. Style it as the button's `:hover` and `:active`:
 *
 * ```css
 * .window-button:is(:hover, [data-quorin-window-control-state="hover"]) { background: var(--hover); }
 * ```
 */
export type QuorinWindowControlState = "hover" | "pressed";

/** The `window` part of the API. */
export interface QuorinWindowApi {
  /**
   * The window's state now. Rejects with "Command plugin:window|state not allowed by ACL" in
   * any document that may not use the window commands.
   */
  getState(): Promise<QuorinWindowState>;
}

/** The object the desktop shell assigns to `window.quorin`. */
export interface QuorinApi {
  /**
   * Minimise the window.
   * Resolves with `null`; rejects with a {@link QuorinCommandError}
   * ("failed to minimize window: {error}"). Any arguments are accepted and ignored.
   */
  invoke(cmd: "desktop_window_minimize", args?: QuorinArgs | QuorinBytes): Promise<null>;

  /**
   * Maximise the window, or restore it when it is maximised.
   * Resolves with `null`; rejects with a {@link QuorinCommandError}
   * ("failed to read maximized state: {error}", "failed to maximize window: {error}" or
   * "failed to unmaximize window: {error}"). Any arguments are accepted and ignored.
   */
  invoke(cmd: "desktop_window_toggle_maximize", args?: QuorinArgs | QuorinBytes): Promise<null>;

  /**
   * Ask the window to close, as its own close button would. Resolves with `null` before the
   * window goes away; rejects with a {@link QuorinCommandError}
   * ("failed to close window: {error}"). Any arguments are accepted and ignored.
   */
  invoke(cmd: "desktop_window_close", args?: QuorinArgs | QuorinBytes): Promise<null>;

  /**
   * Download the installer at `downloadUrl` and install it once the application has been
   * closed. The promise settles only after the download has finished and the hand-off has
   * started; meanwhile the window and the page's other calls keep working, and the shell
   * shows the download's progress over the page. Only one update runs at a time. The
   * application keeps running afterwards: close it (for example with `desktop_window_close`)
   * to let the update proceed. Closing it during the download ends the download, and the
   * promise is not settled by the command.
   *
   * Resolves with `null`; rejects with a {@link QuorinCommandError}, one of
   * "invalid download url", "a desktop update is already downloading",
   * "desktop update download failed; see {logPath}",
   * "desktop update download timed out; see {logPath}" (after 30 minutes),
   * "failed to start update download: {error}", "failed to resolve current executable: {error}",
   * "failed to write updater script: {error}", "failed to launch powershell updater: {error}",
   * or an argument error such as "invalid args `downloadUrl` for command
   * `install_desktop_update`: command install_desktop_update missing required key downloadUrl".
   */
  invoke(cmd: "install_desktop_update", args: InstallDesktopUpdateArgs): Promise<null>;

  /**
   * Any other command. A name the shell does not know is rejected with
   * "Command {cmd} not found". The names above are kept out of this form, so that their
   * argument shapes are checked.
   */
  invoke<T = unknown, C extends string = string>(
    cmd: C & (C extends QuorinCommand ? never : unknown),
    args?: QuorinArgs | QuorinBytes,
  ): Promise<T>;

  /** Application information. */
  readonly app: QuorinAppApi;

  /** The window that shows the page. */
  readonly window: QuorinWindowApi;
}

declare global {
  interface Window {
    /** Present only when the page runs inside QUORIN Desktop. */
    quorin?: QuorinApi;
  }
  interface WindowEventMap {
    quorinwindowstate: QuorinWindowStateEvent;
  }
}

export {};
