// Start-up refresh: the order of its commands, its retries and its failure branches, the
// update line cases, and the document as it loads under the launcher's policy.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const withPage = useSuite();

test("start-up asks the native side in order and shows its answers", LIMIT, async () => {
  await withPage({}, async (page) => {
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
    assert.equal(await page.attr("#status-text", "class"), "play-motto success");
    assert.equal(await page.text("#account-name"), "Steve");
    assert.equal(await page.attr("#account-summary", "class"), "account-summary");
    assert.equal(await page.attr("#auth-widget", "class"), "account-panel hidden");
    assert.equal(await page.text("#play span"), "Играть");
    assert.equal(await page.attr("#play", "disabled"), null);
  });
});

test("the document loads as declared, with nothing inline", LIMIT, async () => {
  await withPage({ bridge: false }, async (page) => {
    // The served source, parsed without running it: the script styles the canvas later.
    const facts = await page.page.evaluate(async () => {
      const source = await (await fetch("/")).text();
      const document = new DOMParser().parseFromString(source, "text/html");
      const all = [...document.querySelectorAll("*")];
      const inline = all.flatMap((el) =>
        [...el.attributes]
          .filter((a) => a.name === "style" || a.name.startsWith("on"))
          .map((a) => `${el.tagName}.${a.name}`),
      );
      const ids = all.map((el) => el.id).filter(Boolean);
      return {
        inline,
        duplicateIds: ids.filter((id, i) => ids.indexOf(id) !== i),
        bodyChildren: [...document.body.children].map((el) => el.tagName + (el.id ? `#${el.id}` : "")),
        mainChildren: [...document.querySelector("main").children].map((el) => el.className),
        forms: document.querySelectorAll("form, style, [hidden]").length,
        scripts: [...document.scripts].map((s) => [s.getAttribute("src"), s.attributes.length]),
        headLast: document.head.lastElementChild.outerHTML,
        title: document.title,
        lang: document.documentElement.lang,
      };
    });
    assert.deepEqual(facts.inline, []);
    assert.deepEqual(facts.duplicateIds, []);
    assert.deepEqual(facts.bodyChildren, ["CANVAS#scene", "DIV", "MAIN", "SCRIPT"]);
    assert.deepEqual(facts.mainChildren, ["launcher-dock", "skin-workshop hidden"]);
    assert.equal(facts.forms, 0);
    assert.deepEqual(facts.scripts, [["app.js", 1]]);
    assert.equal(facts.headLast, '<link rel="stylesheet" href="styles.css">');
    assert.equal(facts.title, "Minecraft");
    assert.equal(facts.lang, "ru");
  });
});

// Each row: which call fails, and what the refresh must have sent before it gave up.
const startupFailures = [
  {
    name: "launcher_status",
    fail: { launcher_status: [{ fail: "База ошибок недоступна" }] },
    sent: ["launcher_status", "launcher_status", "launcher_status"],
    summary: "База ошибок недоступна",
  },
  {
    name: "account_status",
    fail: { account_status: [{ fail: "Кэш сессии недоступен" }] },
    sent: ["launcher_status", "account_status", "account_status", "account_status"],
    summary: "Кэш сессии недоступен",
  },
  {
    name: "launcher_version",
    fail: { launcher_version: [{ fail: "нет версии" }] },
    sent: [
      "launcher_status",
      "account_status",
      "flush_error_reports",
      "launcher_version",
      "launcher_version",
      "launcher_version",
    ],
    summary: "нет версии",
  },
];

for (const row of startupFailures) {
  test(`a start-up refresh that fails at ${row.name} reports once and skips the checks`, LIMIT, async () => {
    await withPage({ answers: { ...healthyAnswers(), ...row.fail } }, async (page) => {
      // Waits of 1000 and 2000 ms (no jitter): nothing is sent early.
      await page.advance(999);
      const early = await page.commands();
      await page.advance(1);
      await page.advance(2000);
      const sent = (await page.commands()).filter((c) => c !== "record_launcher_error");
      assert.ok(early.length < sent.length, "second try waited for the first wait");
      assert.deepEqual(sent, row.sent);
      assert.deepEqual(await page.reports(), [
        { phase: "startup", summary: row.summary, details: JSON.stringify(row.summary), severity: "error" },
      ]);
      assert.equal(await page.text("#status-text"), "ОШИБКА ДИАГНОСТИКИ");
      assert.equal(await page.attr("#status-text", "class"), "play-motto error");
      assert.equal(await page.attr("#update-state", "data-state"), "error");
      assert.equal(await page.text("#update-status"), "Не удалось проверить состояние сборки");
      assert.equal(await page.attr("#play", "disabled"), "");
      assert.equal(await page.text("#play span"), "Установите сборку");
      assert.equal(await page.text("#build-meta"), "Основная сборка · Minecraft 26.2 · требуется установка");
    });
  });
}

test("a call that fails twice and then answers gives that answer and no report", LIMIT, async () => {
  const answers = {
    ...healthyAnswers(),
    launcher_version: [{ fail: "занято" }, { fail: "занято" }, { ok: "0.2.6" }],
  };
  await withPage({ answers, random: 0.999 }, async (page) => {
    // Jitter at its top: 1000 + 499.5 ms, then 2000 + 499.5 ms.
    await page.advance(1499);
    assert.equal((await page.commands()).filter((c) => c === "launcher_version").length, 1);
    await page.advance(1);
    await page.advance(2500);
    assert.equal((await page.commands()).filter((c) => c === "launcher_version").length, 3);
    assert.equal(await page.text("#launcher-ver"), "Лаунчер v0.2.6");
    assert.deepEqual(await page.reports(), []);
  });
});

const updateLines = [
  {
    name: "an update is available",
    check: { current_version: "1.0", latest_version: "1.1", update_available: true },
    state: "available",
    text: "Доступно обновление: 1.1",
  },
  {
    name: "the installed build is current",
    check: { current_version: "1.1", latest_version: "1.1", update_available: false },
    state: "ready",
    text: "Установлена актуальная версия 1.1",
  },
  {
    name: "nothing is installed and no update is flagged",
    check: { current_version: "", latest_version: "1.1", update_available: false },
    state: "available",
    text: "Доступна установка 1.1",
  },
  {
    name: "a newer launcher exists as well",
    check: { current_version: "1.0", latest_version: "1.1", update_available: true },
    launcher: { current_version: "0.2.6", latest_version: "0.3.0", update_available: true },
    state: "available",
    text: "Новый лаунчер 0.3.0 готов к установке",
    button: true,
  },
];

for (const row of updateLines) {
  test(`update line when ${row.name}`, LIMIT, async () => {
    const answers = { ...healthyAnswers(), check_update: [{ ok: row.check }] };
    if (row.launcher) answers.check_launcher_update = [{ ok: row.launcher }];
    await withPage({ answers }, async (page) => {
      assert.equal(await page.attr("#update-state", "data-state"), row.state);
      assert.equal(await page.text("#update-status"), row.text);
      const hidden = (await page.attr("#launcher-update", "class")).includes("hidden");
      assert.equal(hidden, !row.button);
    });
  });
}

test("failed checks keep the refresh going, each with its own fallback", LIMIT, async () => {
  const answers = {
    ...healthyAnswers(),
    check_update: [{ fail: "http status: 503" }],
    check_launcher_update: [{ fail: "сеть недоступна" }],
    check_thornvale_update: [{ fail: "manifest signature is invalid" }],
  };
  await withPage({ answers }, async (page) => {
    // Two tries each, one wait of 1200 ms (no jitter) between them.
    await page.advance(1199);
    assert.equal((await page.commands()).filter((c) => c === "check_update").length, 1);
    await page.advance(1);
    await page.advance(1200);
    const sent = (await page.commands()).filter((c) => c !== "record_launcher_error");
    assert.deepEqual(sent.slice(4), [
      "check_update",
      "check_update",
      "check_launcher_update",
      "check_launcher_update",
      "thornvale_status",
      "check_thornvale_update",
    ]);
    assert.deepEqual(
      (await page.reports()).map((r) => [r.phase, r.severity, r.summary]),
      [
        ["game_update_check", "warning", "http status: 503"],
        ["launcher_update_check", "warning", "сеть недоступна"],
        ["thornvale_status", "warning", "manifest signature is invalid"],
      ],
    );
    assert.equal(await page.attr("#update-state", "data-state"), "error");
    assert.equal(await page.text("#update-status"), "Проверка обновлений недоступна");
    assert.ok((await page.attr("#launcher-update", "class")).includes("hidden"));
    // The Thornvale status answered, but its failed check marks the build not ready.
    await page.page.selectOption("#build-select", "thornvale");
    assert.equal(await page.text("#build-meta"), "Thornvale 11.0 · требуется загрузка с сервера");
    assert.equal(await page.text("#status-text"), "THORNVALE 11.0 · СБОРКА НЕ УСТАНОВЛЕНА");
    assert.equal(await page.text("#play span"), "Установите сборку");
  });
});
