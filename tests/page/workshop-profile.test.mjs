// The workshop against the (fake) native side: opening and closing with the "#skins"
// fragment, the profile refresh for each kind of skin status, PNG files, and applying.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";
import { dataUrl, decodePng, encodePng, pngOfSize } from "./workshop-png.mjs";
import {
  assertNear, canvasPixels, cellPoint, chooseFile, expectedFigure, hex, pixel, statusAfter, texture,
} from "./workshop-helpers.mjs";

const withPage = useSuite();

const TALL = { width: 1400, height: 1300 };

// Opaque or fully transparent only, so the canvas keeps every byte as it was.
const pattern = (x, y) => ((x * 7 + y * 3) % 5 === 0 ? [0, 0, 0, 0] : [x * 4, y * 4, (x * y) % 256, 255]);
const PATTERN_64 = encodePng(64, 64, pattern);

function status(fields) {
  return { ready: true, requiresRelogin: false, profileName: "Steve", skinModel: "classic", skinDataUrl: null, hasCustomSkin: false, ...fields };
}

function answersWith(extra) {
  return { ...healthyAnswers(), ...extra };
}

const state = (page) =>
  page.page.evaluate(() => ({
    dock: document.querySelector(".launcher-dock").className,
    workshop: document.querySelector("#skin-workshop").className,
    open: document.querySelector("#skins-open").className,
    body: document.body.className,
    focus: document.activeElement?.id ?? "",
    address: location.href,
    entries: history.length,
  }));

test("a page opened on #skins shows the workshop and asks skin_status first", LIMIT, async () => {
  const answers = answersWith({ skin_status: [{ ok: status({}) }] });
  await withPage({ answers, hash: "#skins" }, async (page) => {
    assert.deepEqual((await page.commands()).slice(0, 3), ["skin_status", "launcher_status", "account_status"]);
    const opened = await state(page);
    assert.equal(opened.dock, "launcher-dock hidden");
    assert.equal(opened.workshop, "skin-workshop");
    assert.equal(opened.open, "skins-nav-button hidden");
    assert.equal(opened.body, "skin-mode");
    assert.equal(opened.focus, "skins-close");
    assert.ok(opened.address.endsWith("/#skins"));

    await page.page.focus("#skin-editor");
    await page.page.keyboard.press(" ");
    const drawn = await texture(page);
    const before = (await page.commands()).length;
    await page.click("#skins-close");
    const closed = await state(page);
    assert.deepEqual(closed, {
      dock: "launcher-dock", workshop: "skin-workshop hidden", open: "skins-nav-button", body: "",
      focus: "skins-open", address: opened.address.replace("#skins", ""), entries: opened.entries,
    });
    assert.equal((await page.commands()).length, before, "closing sends nothing");

    // Opening replaces the address too, and every opening refreshes the profile.
    await page.click("#skins-open");
    await page.settle();
    const reopened = await state(page);
    assert.equal(reopened.address, opened.address);
    assert.equal(reopened.entries, opened.entries);
    assert.deepEqual((await page.commands()).slice(before), ["skin_status"]);
    assert.deepEqual(await texture(page), drawn, "the editor keeps its content");
    assert.equal(await page.attr("#skin-undo", "disabled"), null);
  });
});

test("a page opened without the fragment keeps the workshop closed and sends no skin command", LIMIT, async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.attr("#skin-workshop", "class"), "skin-workshop hidden");
    assert.ok(!(await page.commands()).includes("skin_status"));
    // Before any refresh the profile is not known to be ready: applying asks for a sign-in.
    assert.deepEqual(await statusAfter(page, () => page.click("#apply-skin")), [
      "Сначала войдите в аккаунт на главном экране", "skin-status error",
    ]);
    assert.ok(!(await page.commands()).includes("apply_skin"));
  });
});

// What the current-skin picture (112 × 224) shows, checked at the centre of each grid unit.
async function assertCurrentPicture(page, tex, model, label) {
  const view = await canvasPixels(page, "#current-skin-preview");
  const grid = expectedFigure(tex, model);
  const unit = 112 / 22;
  for (let gy = 0; gy < 44; gy += 1) {
    for (let gx = 0; gx < 22; gx += 1) {
      const at = pixel(view, Math.floor((gx + 0.5) * unit), Math.floor((gy + 0.5) * unit));
      assertNear(at, grid[gy][gx], `${label} ${gx},${gy}`, 3);
    }
  }
}

const PROFILE_ROWS = [
  {
    name: "no stored session",
    answer: { ok: status({ ready: false, profileName: null }) },
    account: "Нужен вход в аккаунт", model: "Classic", picture: "polar", edit: false, apply: false,
    status: ["Сначала войдите в аккаунт на главном экране", "skin-status error"],
  },
  {
    name: "session without the API token",
    answer: { ok: status({ ready: false, requiresRelogin: true }) },
    account: "Steve · Drasl", model: "Classic", picture: "polar", edit: false, apply: false,
    status: ["Для раздела скинов выйдите из аккаунта и войдите снова", "skin-status error"],
  },
  {
    name: "standard skin",
    answer: { ok: status({}) },
    account: "Steve · Drasl", model: "Classic", picture: "polar", edit: false, apply: true,
    status: ["У профиля стандартный скин — выберите готовый или нарисуйте свой", "skin-status"],
  },
  {
    name: "custom slim skin",
    answer: { ok: status({ skinModel: "slim", skinDataUrl: dataUrl(PATTERN_64), hasCustomSkin: true }) },
    account: "Steve · Drasl", model: "Slim", picture: "pattern", edit: true, apply: true,
    status: ["Текущий скин загружен. Можно выбрать заготовку или редактировать его.", "skin-status"],
  },
  {
    name: "custom skin whose picture did not come",
    answer: { ok: status({ hasCustomSkin: true }) },
    account: "Steve · Drasl", model: "Classic", picture: "polar", edit: false, apply: true,
    status: ["Текущий скин загружен. Можно выбрать заготовку или редактировать его.", "skin-status"],
  },
  {
    name: "ready profile with an empty name",
    answer: { ok: status({ profileName: "" }) },
    account: "Нужен вход в аккаунт", model: "Classic", picture: "polar", edit: false, apply: true,
    status: ["У профиля стандартный скин — выберите готовый или нарисуйте свой", "skin-status"],
  },
  {
    name: "refused",
    answer: { fail: "Кэш сессии недоступен" },
    account: "Профиль недоступен", model: "Classic", picture: "polar", edit: false, apply: false,
    status: ["Кэш сессии недоступен", "skin-status error"],
    report: { phase: "skin_status", summary: "Кэш сессии недоступен", details: '"Кэш сессии недоступен"', severity: "warning" },
  },
  {
    name: "picture that does not decode",
    answer: { ok: status({ skinDataUrl: "data:image/png;base64,AAAA", hasCustomSkin: true }) },
    account: "Профиль недоступен", model: "Classic", picture: "polar", edit: false, apply: false,
    status: ["Error: Не удалось прочитать PNG", "skin-status error"],
    report: { phase: "skin_status", summary: "Не удалось прочитать PNG", severity: "warning" },
  },
  {
    name: "picture of the wrong size",
    answer: { ok: status({ skinDataUrl: dataUrl(encodePng(64, 48, pattern)), hasCustomSkin: true }) },
    account: "Профиль недоступен", model: "Classic", picture: "polar", edit: false, apply: false,
    status: ["Error: Нужен PNG размером 64×64 или 64×32", "skin-status error"],
    report: { phase: "skin_status", summary: "Нужен PNG размером 64×64 или 64×32", severity: "warning" },
  },
];

test("the profile refresh shows each kind of skin status", LIMIT, async () => {
  const answers = answersWith({ skin_status: PROFILE_ROWS.map((row) => row.answer) });
  await withPage({ answers }, async (page) => {
    // The start-up preset, read from its own canvas: the closed workshop has drawn nothing.
    const polar = await page.page.evaluate(() => ({
      width: 64,
      height: 64,
      data: Array.from(polarTexture().getContext("2d").getImageData(0, 0, 64, 64).data),
    }));
    const patternTexture = { width: 64, height: 64, data: Array.from(decodePng(PATTERN_64).pixels) };
    for (const row of PROFILE_ROWS) {
      const reportsBefore = (await page.reports()).length;
      await page.click("#skins-close");
      const shown = await statusAfter(page, () => page.click("#skins-open"));
      assert.deepEqual(shown, row.status, row.name);
      const facts = await page.page.evaluate(() => ({
        account: document.querySelector("#skin-account").textContent,
        model: document.querySelector("#skin-current-model").textContent,
        edit: !document.querySelector("#edit-current-skin").disabled,
        apply: !document.querySelector("#apply-skin").disabled,
      }));
      assert.deepEqual(facts, { account: row.account, model: row.model, edit: row.edit, apply: row.apply }, row.name);
      // Failures leave the picture as it was, which here is always the preset.
      const model = row.model === "Slim" ? "slim" : "classic";
      await assertCurrentPicture(page, row.picture === "polar" ? polar : patternTexture, model, row.name);
      const reports = (await page.reports()).slice(reportsBefore);
      if (row.report) {
        assert.equal(reports.length, 1, row.name);
        for (const [key, value] of Object.entries(row.report)) assert.equal(reports[0][key], value, `${row.name} ${key}`);
      } else {
        assert.deepEqual(reports, [], row.name);
      }
    }
    // The profile refresh never touches the editor.
    assert.deepEqual(await texture(page), polar);
  });
});

// Checks of a 64×32 skin in the 64×64 layout: the upper half as given, the left limbs as
// mirror images of the right ones, and everything else of the lower half transparent.
function assertLegacyLayout(tex, source) {
  for (let y = 0; y < 32; y += 1) {
    for (let x = 0; x < 64; x += 1) assert.deepEqual(pixel(tex, x, y), source(x, y), `upper ${x},${y}`);
  }
  for (let y = 0; y < 12; y += 1) {
    for (let x = 0; x < 4; x += 1) {
      assert.deepEqual(pixel(tex, 20 + x, 52 + y), source(7 - x, 20 + y), `left leg front ${x},${y}`);
      assert.deepEqual(pixel(tex, 36 + x, 52 + y), source(47 - x, 20 + y), `left arm front ${x},${y}`);
    }
  }
  const legColours = new Set();
  const armColours = new Set();
  for (let y = 16; y < 32; y += 1) {
    for (let x = 0; x < 16; x += 1) legColours.add(source(x, y).join());
    for (let x = 40; x < 56; x += 1) armColours.add(source(x, y).join());
  }
  // The four 4×4 corners of each limb's island belong to no face and stay transparent.
  const corner = (x, y) => y < 52 && (x % 16 < 4 || x % 16 >= 12);
  for (let y = 32; y < 64; y += 1) {
    for (let x = 0; x < 64; x += 1) {
      const colour = pixel(tex, x, y);
      const leftLeg = y >= 48 && x >= 16 && x < 32 && !corner(x, y);
      const leftArm = y >= 48 && x >= 32 && x < 48 && !corner(x, y);
      if (leftLeg) assert.ok(legColours.has(colour.join()), `left leg ${x},${y}`);
      else if (leftArm) assert.ok(armColours.has(colour.join()), `left arm ${x},${y}`);
      else assert.deepEqual(colour, [0, 0, 0, 0], `lower half ${x},${y}`);
    }
  }
}

const SIZE_REFUSAL = ["Нужен PNG размером 64×64 или 64×32", "skin-status error"];
const FILE_REFUSAL = ["Выберите PNG размером до 1 МБ", "skin-status error"];
const opaque = (x, y) => [x * 4, y * 8, 255 - x * 4, 255];

const FILE_ROWS = [
  { name: "64×64", file: ["skin.png", "image/png", PATTERN_64], status: ["Файл «skin.png» открыт в редакторе", "skin-status success"], opens: pattern },
  { name: "64×32", file: ["old.png", "image/png", encodePng(64, 32, opaque)], status: ["Файл «old.png» открыт в редакторе", "skin-status success"], legacy: opaque },
  { name: "64×48", file: ["tall.png", "image/png", encodePng(64, 48, opaque)], status: SIZE_REFUSAL },
  { name: "32×32", file: ["small.png", "image/png", encodePng(32, 32, opaque)], status: SIZE_REFUSAL },
  { name: "128×128", file: ["hd.png", "image/png", encodePng(128, 128, opaque)], status: SIZE_REFUSAL },
  { name: "empty", file: ["empty.png", "image/png", Buffer.alloc(0)], status: ["Не удалось прочитать PNG", "skin-status error"] },
  { name: "exactly 1 MiB", file: ["big.png", "image/png", pngOfSize(1_048_576, pattern)], status: ["Файл «big.png» открыт в редакторе", "skin-status success"], opens: pattern },
  { name: "1 MiB and a byte", file: ["huge.png", "image/png", pngOfSize(1_048_577, pattern)], status: FILE_REFUSAL },
  { name: "JPEG", file: ["photo.jpg", "image/jpeg", Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9])], status: FILE_REFUSAL },
  { name: "PNG under another type", file: ["skin.bin", "application/octet-stream", PATTERN_64], status: FILE_REFUSAL },
];

test("PNG files open in the editor or are refused, leaving it as it was", LIMIT, async () => {
  await withPage({ bridge: false, viewport: TALL }, async (page) => {
    await page.click("#skins-open");
    for (const row of FILE_ROWS) {
      // A drawn pixel first, so the undo history is not empty.
      await page.page.focus("#skin-editor");
      await page.page.keyboard.press(" ");
      const before = await texture(page);
      const [name, mimeType, buffer] = row.file;
      const shown = await statusAfter(page, () => chooseFile(page, { name, mimeType, buffer }));
      assert.deepEqual(shown, row.status, row.name);
      assert.equal(await page.page.inputValue("#skin-file"), "", `${row.name}: the input is cleared`);
      const tex = await texture(page);
      const opened = Boolean(row.opens || row.legacy);
      assert.equal(await page.attr("#skin-undo", "disabled"), opened ? "" : null, `${row.name} undo`);
      if (row.opens) {
        for (let y = 0; y < 64; y += 1) {
          for (let x = 0; x < 64; x += 1) assert.deepEqual(pixel(tex, x, y), row.opens(x, y), `${row.name} ${x},${y}`);
        }
      } else if (row.legacy) {
        assertLegacyLayout(tex, row.legacy);
      } else {
        assert.deepEqual(tex, before, `${row.name}: the editor keeps its content`);
      }
    }
    // The same file chosen twice in a row opens twice.
    for (let i = 0; i < 2; i += 1) {
      await page.page.keyboard.press(" ");
      const shown = await statusAfter(page, () => chooseFile(page, { name: "skin.png", mimeType: "image/png", buffer: PATTERN_64 }));
      assert.equal(shown[0], "Файл «skin.png» открыт в редакторе");
      assert.deepEqual(pixel(await texture(page), 8, 8), pattern(8, 8));
    }
    assert.equal(await page.attr("#skin-model", "disabled"), null);
    assert.equal(await page.page.inputValue("#skin-model"), "classic", "the arm model is not changed");
  });
});

// Clear, then fill the whole texture dark blue, punch holes with the eraser, and draw with
// the pencil in orange: the expected texture is worked out here from those steps alone.
async function drawKnownPattern(page) {
  const expected = Array.from({ length: 64 }, () => Array.from({ length: 64 }, () => hex("#123456")));
  await page.click("#skin-clear");
  await page.click("#tool-fill");
  await page.page.fill("#skin-color", "#123456");
  await page.page.mouse.click(...(await cellPoint(page, 30, 30)));
  await page.click("#tool-eraser");
  for (const [x, y] of [[0, 0], [63, 0], [12, 13]]) {
    await page.page.mouse.click(...(await cellPoint(page, x, y)));
    expected[y][x] = [0, 0, 0, 0];
  }
  await page.click("#tool-pencil");
  await page.page.fill("#skin-color", "#ff8000");
  for (const [x, y] of [[1, 1], [44, 20], [47, 31], [5, 60]]) {
    await page.page.mouse.click(...(await cellPoint(page, x, y)));
    expected[y][x] = hex("#ff8000");
  }
  return expected;
}

test("applying sends the drawn texture and keeps the picture of what was sent", LIMIT, async () => {
  const serverSkin = encodePng(64, 64, opaque);
  const answers = answersWith({
    skin_status: [{ ok: status({}) }],
    apply_skin: [{ hold: "apply" }],
  });
  await withPage({ answers, hash: "#skins", viewport: TALL }, async (page) => {
    await page.waitFor(async () => (await page.attr("#apply-skin", "disabled")) === null);
    const expected = await drawKnownPattern(page);
    const sentTexture = await texture(page);
    await page.page.selectOption("#skin-model", "slim");
    await page.click("#apply-skin");
    assert.equal(await page.text("#apply-skin"), "Применяю…");
    assert.equal(await page.attr("#apply-skin", "disabled"), "");
    assert.equal(await page.text("#skin-status"), "Очищаю PNG и отправляю скин в Drasl…");

    const call = (await page.calls()).find((c) => c.command === "apply_skin");
    assert.deepEqual(Object.keys(call.args), ["skinBase64", "skinModel"]);
    assert.equal(call.args.skinModel, "slim");
    const prefix = "data:image/png;base64,";
    assert.ok(call.args.skinBase64.startsWith(prefix));
    const png = decodePng(Buffer.from(call.args.skinBase64.slice(prefix.length), "base64"));
    assert.deepEqual([png.width, png.height], [64, 64]);
    for (let y = 0; y < 64; y += 1) {
      for (let x = 0; x < 64; x += 1) {
        const i = (y * 64 + x) * 4;
        assert.deepEqual(Array.from(png.pixels.subarray(i, i + 4)), expected[y][x], `sent pixel ${x},${y}`);
      }
    }

    // Drawing goes on while the command runs: a pixel of the head's outer layer, which the
    // front view shows on top.
    await page.page.mouse.click(...(await cellPoint(page, 44, 13)));
    assert.deepEqual(pixel(await texture(page), 44, 13), hex("#ff8000"));
    await page.release("apply", {
      ok: status({ skinModel: "slim", skinDataUrl: dataUrl(serverSkin), hasCustomSkin: true }),
    });
    await page.waitFor(async () => (await page.text("#skin-status")) === "Скин применён к профилю Steve");
    assert.equal(await page.attr("#skin-status", "class"), "skin-status success");
    assert.equal(await page.text("#apply-skin"), "Применить скин");
    assert.equal(await page.attr("#apply-skin", "disabled"), null);
    assert.equal(await page.text("#skin-current-model"), "Slim");
    assert.equal(await page.attr("#edit-current-skin", "disabled"), null);
    await assertCurrentPicture(page, sentTexture, "slim", "after apply");

    // The current skin is now the server's answer.
    const [opened] = await statusAfter(page, () => page.click("#edit-current-skin"));
    assert.equal(opened, "Текущий скин открыт в редакторе");
    assert.deepEqual(pixel(await texture(page), 10, 10), opaque(10, 10));
    assert.deepEqual(await page.reports(), []);
  });
});

test("an apply in flight keeps its button disabled when the workshop is closed and opened", LIMIT, async () => {
  const answers = answersWith({
    skin_status: [{ ok: status({}) }],
    apply_skin: [{ hold: "apply" }],
  });
  await withPage({ answers, hash: "#skins", viewport: TALL }, async (page) => {
    await page.waitFor(async () => (await page.attr("#apply-skin", "disabled")) === null);
    await page.click("#apply-skin");
    const applies = async () => (await page.commands()).filter((c) => c === "apply_skin").length;
    assert.equal(await applies(), 1);

    // The opening's refresh answers a ready profile while the apply still waits.
    await page.click("#skins-close");
    await page.click("#skins-open");
    await page.waitFor(async () => (await page.commands()).filter((c) => c === "skin_status").length === 2);
    await page.waitFor(async () => (await page.text("#skin-account")) === "Steve · Drasl");
    await page.settle();
    assert.equal(await page.attr("#apply-skin", "disabled"), "");
    assert.equal(await page.text("#apply-skin"), "Применяю…");
    await page.page.locator("#apply-skin").click({ force: true, timeout: 5000 });
    await page.click("#apply-skin");
    await page.settle();
    assert.equal(await applies(), 1, "a second apply while the first runs");

    await page.release("apply", { ok: status({ hasCustomSkin: true }) });
    await page.waitFor(async () => (await page.text("#skin-status")) === "Скин применён к профилю Steve");
    assert.equal(await page.attr("#apply-skin", "disabled"), null);
    assert.equal(await page.text("#apply-skin"), "Применить скин");
    assert.equal(await applies(), 1);
  });
});

test("a refused apply changes nothing but the status and is reported", LIMIT, async () => {
  const refusal = "Drasl не применил скин: http status: 500";
  const answers = answersWith({
    skin_status: [{ ok: status({}) }],
    apply_skin: [{ fail: refusal }, { ok: status({ profileName: null, skinDataUrl: null }) }],
  });
  await withPage({ answers, hash: "#skins", viewport: TALL }, async (page) => {
    await page.waitFor(async () => (await page.attr("#apply-skin", "disabled")) === null);
    await page.page.focus("#skin-editor");
    await page.page.keyboard.press(" ");
    const before = await texture(page);
    const picture = await canvasPixels(page, "#current-skin-preview");
    assert.deepEqual(await statusAfter(page, () => page.click("#apply-skin")), [refusal, "skin-status error"]);
    assert.deepEqual(await page.reports(), [
      { phase: "skin_apply", summary: refusal, details: JSON.stringify(refusal), severity: "error" },
    ]);
    assert.deepEqual(await texture(page), before);
    assert.deepEqual(await canvasPixels(page, "#current-skin-preview"), picture);
    assert.equal(await page.attr("#skin-undo", "disabled"), null);
    assert.equal(await page.attr("#edit-current-skin", "disabled"), "");
    assert.equal(await page.attr("#apply-skin", "disabled"), null);
    assert.equal(await page.text("#apply-skin"), "Применить скин");

    // Pressed again: accepted with no name and no picture, so the sent PNG is the current skin.
    assert.deepEqual(await statusAfter(page, () => page.click("#apply-skin")), ["Скин применён к профилю", "skin-status success"]);
    await page.click("#skin-clear");
    await statusAfter(page, () => page.click("#edit-current-skin"));
    assert.deepEqual(await texture(page), before);
    assert.equal((await page.reports()).length, 1);
  });
});

test("preview mode shows a local profile and applies at once", LIMIT, async () => {
  await withPage({ bridge: false }, async (page) => {
    await page.click("#skins-open");
    assert.equal(await page.text("#skin-account"), "Player · локальный предпросмотр");
    assert.equal(await page.text("#skin-current-model"), "Classic");
    assert.equal(await page.attr("#edit-current-skin", "disabled"), null);
    assert.equal(await page.attr("#apply-skin", "disabled"), null);
    await assertCurrentPicture(page, await texture(page), "classic", "preview");
    assert.deepEqual(await statusAfter(page, () => page.click("#apply-skin")), ["Скин применён к профилю Player", "skin-status success"]);
    assert.equal(await page.attr("#apply-skin", "disabled"), null);
    assert.deepEqual(await page.calls(), []);
  });
});
