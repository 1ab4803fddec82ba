// Test agent: takes JavaScript tasks from the test server, runs each as the body
// of an async function, and reports what it returned or threw.
function report(object) {
  return fetch("/report", { method: "POST", body: JSON.stringify(object), keepalive: true });
}
async function settle(promise) {
  try { return { status: "resolved", value: await promise }; }
  catch (e) { return { status: "rejected", value: e instanceof Error ? "Error: " + e.message : e }; }
}
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
const agent = Math.random().toString(36).slice(2);
async function loop() {
  await report({ event: "ready", agent, href: location.href, hasQuorin: typeof window.quorin === "object" });
  for (;;) {
    let response;
    try { response = await fetch("/task?agent=" + agent); } catch (e) { await new Promise(r => setTimeout(r, 200)); continue; }
    if (response.status !== 200) continue;
    const task = await response.json();
    (async () => {
      let outcome;
      try { outcome = { status: "ok", value: await new AsyncFunction("report", "settle", task.code)(report, settle) }; }
      catch (e) { outcome = { status: "error", value: String(e) }; }
      await report({ task: task.id, ...outcome });
    })();
  }
}
loop();
