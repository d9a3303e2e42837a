import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { healthyAnswers, startSuite } from "./harness.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});

test("start-up asks the native side in order and shows its answers", { timeout: 30_000 }, async () => {
  const page = await suite.open({ answers: healthyAnswers() });
  try {
    assert.deepEqual(await page.calls(), [
      { listen: "download-progress" },
      { command: "launcher_status" },
      { command: "account_status" },
      { command: "flush_error_reports" },
      { command: "launcher_version" },
      { command: "check_update" },
      { command: "check_launcher_update" },
      { command: "thornvale_status" },
      { command: "check_thornvale_update" },
    ]);
    assert.equal(await page.text("#launcher-ver"), "Лаунчер v0.2.6");
    assert.equal(await page.text("#status-text"), "Steve · ГОТОВ К ИГРЕ");
    assert.deepEqual(await page.violations(), []);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});
