// Runs a table of named tests (each may return a promise) one after another,
// printing "ok - name" or "FAIL - name" with the stack, and ends the process
// with status 1 when any failed.
"use strict";

module.exports = function runTests(tests) {
  // A promise that never settles ends Node's loop without an error: a run
  // that stops before the last test fails.
  let finished = false;
  process.on("exit", () => {
    if (!finished) {
      console.log("FAIL - a test never finished (a promise left unsettled)");
      process.exitCode = 1;
    }
  });
  (async () => {
    let failed = 0;
    for (const [name, test] of Object.entries(tests)) {
      try {
        await test();
        console.log(`ok - ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`FAIL - ${name}\n${error.stack}`);
      }
    }
    finished = true;
    process.exitCode = failed === 0 ? 0 : 1;
  })();
};
