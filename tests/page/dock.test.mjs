// Launcher dock: the control rule, build choice, play, forced installation with progress,
// the folder button and the launcher update.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const withPage = useSuite();

function answersWith({ mainReady = true, signedIn = true, thornvale = { ready: true, mod_count: 12 } }) {
  const answers = healthyAnswers();
  answers.launcher_status[0].ok.profile_ready = mainReady;
  answers.account_status = [
    { ok: signedIn ? { authenticated: true, profile_name: "Steve", profile_id: "a" } : { authenticated: false, profile_name: null, profile_id: null } },
  ];
  answers.thornvale_status = [{ ok: { ...thornvale, current_version: null, source_path: "/t" } }];
  return answers;
}

async function dockState(page) {
  return page.page.evaluate(() => ({
    playDisabled: document.querySelector("#play").disabled,
    label: document.querySelector("#play span").textContent,
    meta: document.querySelector("#build-meta").textContent,
    status: document.querySelector("#status-text").textContent,
    statusClass: document.querySelector("#status-text").className,
  }));
}

const controlRule = [
  { build: "main", mainReady: false, signedIn: true, playDisabled: true, label: "Установите сборку", meta: "Основная сборка · Minecraft 26.2 · требуется установка" },
  { build: "main", mainReady: false, signedIn: false, playDisabled: true, label: "Установите сборку", meta: "Основная сборка · Minecraft 26.2 · требуется установка" },
  { build: "main", mainReady: true, signedIn: false, playDisabled: true, label: "Войдите в аккаунт", meta: "Основная сборка · Minecraft 26.2 · готова к запуску" },
  { build: "main", mainReady: true, signedIn: true, playDisabled: false, label: "Играть", meta: "Основная сборка · Minecraft 26.2 · готова к запуску" },
  {
    build: "thornvale", mainReady: false, signedIn: true, playDisabled: false, label: "Играть",
    meta: "Forge 1.20.1 · 12 модов · без Prism", status: "THORNVALE 11.0 · СБОРКА ГОТОВА", statusClass: "play-motto success",
  },
  {
    build: "thornvale", mainReady: true, signedIn: true, thornvale: { ready: false, mod_count: 0 }, playDisabled: true, label: "Установите сборку",
    meta: "Thornvale 11.0 · требуется загрузка с сервера", status: "THORNVALE 11.0 · СБОРКА НЕ УСТАНОВЛЕНА", statusClass: "play-motto",
  },
  {
    build: "thornvale", mainReady: true, signedIn: false, playDisabled: true, label: "Войдите в аккаунт",
    meta: "Forge 1.20.1 · 12 модов · без Prism", status: "THORNVALE 11.0 · СБОРКА ГОТОВА", statusClass: "play-motto success",
  },
];

for (const row of controlRule) {
  const who = `${row.signedIn ? "signed in" : "signed out"}, main ${row.mainReady ? "ready" : "missing"}`;
  test(`control rule: ${row.build} build, ${who}`, LIMIT, async () => {
    await withPage({ answers: answersWith(row) }, async (page) => {
      if (row.build !== "main") await page.page.selectOption("#build-select", row.build);
      const state = await dockState(page);
      const expected = { playDisabled: row.playDisabled, label: row.label, meta: row.meta };
      if (row.status) Object.assign(expected, { status: row.status, statusClass: row.statusClass });
      else Object.assign(expected, { status: state.status, statusClass: state.statusClass });
      assert.deepEqual(state, expected, JSON.stringify(row));
      // The choice sends nothing of its own.
      const sent = await page.commands();
      assert.ok(!sent.includes("launch_game") && sent.length <= 9);
    });
  });
}

test("play launches the chosen build once per click and shows its process id", LIMIT, async () => {
  const answers = { ...answersWith({}), launch_game: [{ hold: "launch" }] };
  await withPage({ answers }, async (page) => {
    await page.click("#play");
    await page.click("#play");
    assert.deepEqual(await dockState(page), {
      playDisabled: true,
      label: "Запускаю",
      meta: "Основная сборка · Minecraft 26.2 · готова к запуску",
      status: "ЗАПУСКАЮ MINECRAFT 26.2…",
      statusClass: "play-motto",
    });
    const busy = await page.page.evaluate(() =>
      ["#force-update", "#open-folder", "#build-select"].map((s) => document.querySelector(s).disabled),
    );
    assert.deepEqual(busy, [true, true, true]);
    // Sign-out waits while a launch runs; a sign-in does not, and its control rule keeps
    // the busy label.
    await page.click("#logout");
    await page.script("login_drasl", [{ ok: { authenticated: true, profile_name: "Steve", profile_id: "a" } }]);
    await page.click("#login-submit");
    await page.settle();
    assert.ok((await page.commands()).includes("login_drasl"));
    assert.equal(await page.text("#play span"), "Запускаю");
    assert.equal(await page.release("launch", { ok: 4242 }), 1);
    await page.settle();
    const state = await dockState(page);
    assert.equal(state.status, "MINECRAFT 26.2 ЗАПУЩЕН · PID 4242");
    assert.equal(state.statusClass, "play-motto success");
    assert.equal(state.label, "Играть");
    assert.equal(state.playDisabled, false);
    const sent = await page.commands();
    assert.equal(sent.filter((c) => c === "launch_game").length, 1);
    assert.ok(!sent.includes("logout_drasl"));
  });
});

test("a launch refused three times is reported once and shows a fixed text", LIMIT, async () => {
  const answers = { ...answersWith({}), launch_thornvale: [{ fail: "Активная версия сборки не установлена" }] };
  await withPage({ answers }, async (page) => {
    await page.page.selectOption("#build-select", "thornvale");
    await page.click("#play");
    await page.advance(1000);
    await page.advance(2000);
    await page.advance(5000);
    const sent = await page.commands();
    assert.equal(sent.filter((c) => c === "launch_thornvale").length, 3);
    assert.deepEqual(await page.reports(), [
      {
        phase: "game_launch",
        summary: "Активная версия сборки не установлена",
        details: '"Активная версия сборки не установлена"',
        severity: "error",
      },
    ]);
    const state = await dockState(page);
    assert.equal(state.status, "ОШИБКА ЗАПУСКА THORNVALE 11.0");
    assert.equal(state.statusClass, "play-motto error");
    assert.equal(state.playDisabled, false);
  });
});

const longFailure = `Обновление не установлено:\n  artifact integrity mismatch:\t${"x".repeat(200)}`;

const forcedUpdates = [
  {
    name: "succeeds",
    outcome: { ok: { version: "2.0", artifacts: 3, activated: true } },
    update: ["ready", "Установлена версия 2.0"],
    status: ["MINECRAFT 26.2 ПРОВЕРЕНА · ГОТОВО", "play-motto success"],
    reports: [],
  },
  {
    name: "fails",
    outcome: { fail: longFailure },
    update: [
      "error",
      `MINECRAFT 26.2: ${longFailure.replace(/\s+/g, " ").slice(0, 150)}`,
    ],
    status: ["ОБНОВЛЕНИЕ MINECRAFT 26.2 ОСТАНОВЛЕНО", "play-motto error"],
    reports: [["game_update_install", "error", longFailure]],
  },
];

for (const row of forcedUpdates) {
  test(`a forced update that ${row.name}: progress, outcome, then a new refresh`, LIMIT, async () => {
    const answers = { ...answersWith({}), install_update: [{ hold: "install" }] };
    await withPage({ answers }, async (page) => {
      await page.click("#force-update");
      assert.equal(await page.text("#force-update"), "Проверяю…");
      assert.equal(await page.text("#update-status"), "Проверяю файлы и обновление MINECRAFT 26.2…");
      assert.equal(await page.text("#status-text"), "ПРОВЕРЯЮ MINECRAFT 26.2");
      // A ready build with a signed-in player keeps its label while disabled.
      const state = await dockState(page);
      assert.equal(state.playDisabled, true);
      assert.equal(state.label, "Играть");

      const progress = [
        [{ channel: "main", downloaded: 1, total: 3 }, "Основная сборка: скачано 33%"],
        [{ channel: "thornvale", downloaded: 5, total: 4 }, "Thornvale: скачано 100%"],
        [{ channel: "other", downloaded: 1, total: 2 }, "Основная сборка: скачано 50%"],
        [{ channel: "main", downloaded: 1, total: null }, "Основная сборка: скачано 50%"],
        [{ channel: "main", downloaded: 1, total: 0 }, "Основная сборка: скачано 50%"],
        [{ channel: "main", downloaded: 0, total: 9 }, "Основная сборка: скачано 50%"],
        [null, "Основная сборка: скачано 50%"],
      ];
      for (const [payload, text] of progress) {
        await page.emit("download-progress", payload);
        assert.equal(await page.text("#update-status"), text, JSON.stringify(payload));
        assert.equal(await page.attr("#update-state", "data-state"), "checking");
      }

      // Stop the following refresh at its first call to see the outcome texts.
      await page.script("launcher_status", [{ hold: "refresh" }]);
      await page.release("install", row.outcome);
      await page.settle();
      assert.deepEqual(
        [await page.attr("#update-state", "data-state"), await page.text("#update-status")],
        row.update,
      );
      assert.deepEqual(
        [await page.text("#status-text"), await page.attr("#status-text", "class")],
        row.status,
      );
      assert.equal(await page.text("#force-update"), "Обновить принудительно");

      await page.release("refresh", healthyAnswers().launcher_status[0]);
      await page.advance(10_000);
      const sent = await page.commands();
      assert.equal(sent.filter((c) => c === "install_update").length, 1, "never retried");
      assert.deepEqual(sent.slice(sent.indexOf("install_update") + 1).filter((c) => c !== "record_launcher_error"), [
        "launcher_status",
        "account_status",
        "flush_error_reports",
        "launcher_version",
        "check_update",
        "check_launcher_update",
        "thornvale_status",
        "check_thornvale_update",
      ]);
      assert.deepEqual(
        (await page.reports()).map((r) => [r.phase, r.severity, r.summary]),
        row.reports,
      );
      assert.equal(await page.text("#update-status"), "Установлена актуальная версия 1.0.0");
      assert.equal((await dockState(page)).playDisabled, false);
    });
  });
}

const folderCases = [
  { outcome: { ok: "/data/game" }, status: ["ПАПКА С ИГРОЙ ОТКРЫТА", "play-motto success"], reports: [] },
  {
    outcome: { fail: "Не удалось открыть папку: нет xdg-open" },
    status: ["НЕ УДАЛОСЬ ОТКРЫТЬ ПАПКУ", "play-motto error"],
    reports: [["open_game_folder", "warning", "Не удалось открыть папку: нет xdg-open"]],
  },
];

test("opening the game folder, answered and refused", LIMIT, async () => {
  for (const row of folderCases) {
    const answers = { ...answersWith({}), open_game_folder: [{ hold: "open" }] };
    await withPage({ answers }, async (page) => {
      await page.click("#open-folder");
      assert.equal(await page.page.evaluate(() => document.querySelector("#open-folder").disabled), true);
      await page.release("open", row.outcome);
      await page.settle();
      assert.deepEqual([await page.text("#status-text"), await page.attr("#status-text", "class")], row.status);
      assert.equal(await page.page.evaluate(() => document.querySelector("#open-folder").disabled), false);
      assert.deepEqual((await page.reports()).map((r) => [r.phase, r.severity, r.summary]), row.reports);
      assert.equal((await page.commands()).filter((c) => c === "open_game_folder").length, 1);
    });
  }
});

test("a launcher update keeps the dock busy, and a failed one offers a new try", LIMIT, async () => {
  const answers = {
    ...answersWith({}),
    check_launcher_update: [{ ok: { current_version: "0.2.6", latest_version: "0.3.0", update_available: true } }],
    install_launcher_update: [{ hold: "self-update" }],
  };
  await withPage({ answers }, async (page) => {
    assert.equal(await page.attr("#launcher-update", "class"), "text-button");
    await page.click("#launcher-update");
    assert.equal(await page.text("#launcher-update"), "Устанавливаю…");
    assert.equal(await page.text("#update-status"), "Скачиваю подписанное обновление лаунчера…");
    const busy = await page.page.evaluate(() =>
      ["#play", "#force-update", "#open-folder", "#build-select", "#launcher-update"].map(
        (s) => document.querySelector(s).disabled,
      ),
    );
    assert.deepEqual(busy, [true, true, true, true, true]);
    // The folder button does nothing while busy, even when clicked through the script.
    await page.page.evaluate(() => document.querySelector("#open-folder").dispatchEvent(new Event("click")));
    await page.release("self-update", { fail: "Новая версия лаунчера не найдена" });
    await page.settle();
    assert.equal(await page.text("#launcher-update"), "Повторить обновление");
    assert.equal(await page.attr("#launcher-update", "class"), "text-button");
    assert.equal(await page.attr("#update-state", "data-state"), "error");
    assert.equal(await page.text("#update-status"), "Не удалось обновить лаунчер");
    assert.equal((await dockState(page)).playDisabled, false);
    assert.deepEqual((await page.reports()).map((r) => [r.phase, r.severity, r.summary]), [
      ["launcher_update_install", "error", "Новая версия лаунчера не найдена"],
    ]);
    const sent = await page.commands();
    assert.ok(!sent.includes("open_game_folder"));
    assert.equal(sent.filter((c) => c === "install_launcher_update").length, 1);
  });
});
