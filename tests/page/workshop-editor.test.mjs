// The workshop's drawing core, driven by a real mouse and keyboard: pencil strokes, the
// eraser, fill borders, the cursor cell, undo and clear; the six presets and the front view.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, useSuite } from "./harness.mjs";
import { encodePng } from "./workshop-png.mjs";
import {
  assertNear, canvasPixels, cellPoint, chooseFile, expectedFigure, hex, near, pixel,
  statusAfter, texture,
} from "./workshop-helpers.mjs";

const withPage = useSuite();

// Tall enough that the whole editor shows without scrolling the work area.
const EDITOR = { bridge: false, viewport: { width: 1400, height: 1300 } };
const GREEN = hex("#5ea85a");
const CLEAR = [0, 0, 0, 0];

async function inWorkshop(options, body) {
  await withPage(options, async (page) => {
    await page.click("#skins-open");
    await body(page);
  });
}

function paintedCells(tex) {
  const cells = [];
  for (let y = 0; y < 64; y += 1) {
    for (let x = 0; x < 64; x += 1) if (pixel(tex, x, y)[3] !== 0) cells.push(`${x},${y}`);
  }
  return cells;
}

const undoDisabled = (page) => page.page.evaluate(() => document.querySelector("#skin-undo").disabled);

test("pencil strokes, the eraser, clear and undo", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    const start = await texture(page);
    assert.ok(paintedCells(start).length > 1000, "the editor starts with a preset");
    assert.equal(await undoDisabled(page), true);

    assert.deepEqual(await statusAfter(page, () => page.click("#skin-clear")), ["Холст очищен", "skin-status"]);
    assert.deepEqual(paintedCells(await texture(page)), []);

    // A stroke paints the cells under the reported positions only, and a captured pointer
    // that leaves the editor paints the border cell.
    const mouse = page.page.mouse;
    await mouse.move(...(await cellPoint(page, 5, 5)));
    await mouse.down();
    await mouse.move(...(await cellPoint(page, 6, 5)));
    await mouse.move(...(await cellPoint(page, 9, 5)));
    const [, y5] = await cellPoint(page, 0, 5);
    await mouse.move(5, y5);
    await mouse.up();
    await mouse.move(...(await cellPoint(page, 20, 20)));
    const stroke = await texture(page);
    assert.deepEqual(paintedCells(stroke).sort(), ["0,5", "5,5", "6,5", "9,5"]);
    assert.deepEqual(pixel(stroke, 9, 5), GREEN);

    // The eraser, from the keyboard, works on the last painted cell.
    await page.click("#tool-eraser");
    assert.deepEqual(
      await page.page.evaluate(() =>
        ["pencil", "eraser", "fill"].map((t) => {
          const b = document.querySelector(`#tool-${t}`);
          return [b.className, b.getAttribute("aria-pressed")];
        }),
      ),
      [["tool-button", "false"], ["tool-button active", "true"], ["tool-button", "false"]],
    );
    await page.page.focus("#skin-editor");
    await page.page.keyboard.press(" ");
    assert.deepEqual(paintedCells(await texture(page)).sort(), ["5,5", "6,5", "9,5"]);
    assert.deepEqual(pixel(await texture(page), 0, 5), CLEAR);

    // Undo: the eraser, the stroke, the clear, each one step.
    assert.deepEqual(await statusAfter(page, () => page.click("#skin-undo")), ["Последнее изменение отменено", "skin-status"]);
    assert.deepEqual(await texture(page), stroke);
    await page.click("#skin-undo");
    assert.deepEqual(paintedCells(await texture(page)), []);
    assert.equal(await undoDisabled(page), false);
    await page.click("#skin-undo");
    assert.deepEqual(await texture(page), start);
    assert.equal(await undoDisabled(page), true);
  });
});

test("the keyboard moves the cursor cell within the edges and paints it", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    await page.click("#skin-clear");
    await page.page.focus("#skin-editor");
    const keys = page.page.keyboard;
    for (let i = 0; i < 10; i += 1) {
      await keys.press("ArrowUp");
      await keys.press("ArrowLeft");
    }
    await keys.press(" ");
    // The cursor outline stands in cell (0, 0) of the 8-pixel cells.
    const view = await canvasPixels(page, "#skin-editor");
    assertNear(pixel(view, 1, 4), [239, 189, 82, 255], "cursor outline", 12);
    for (let i = 0; i < 70; i += 1) {
      await keys.press("ArrowRight");
      await keys.press("ArrowDown");
    }
    await keys.press("Enter");
    await keys.press("Enter");
    assert.deepEqual(paintedCells(await texture(page)), ["0,0", "63,63"]);
    // Clear, Space and two Enter presses are four steps; the arrows added none.
    for (let i = 0; i < 3; i += 1) await page.click("#skin-undo");
    assert.deepEqual(paintedCells(await texture(page)), []);
    assert.equal(await undoDisabled(page), false);
    await page.click("#skin-undo");
    assert.equal(await undoDisabled(page), true);
  });
});

test("twenty-five changes keep the newest twenty-four undo steps", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    await page.page.focus("#skin-editor");
    await page.page.keyboard.press(" ");
    const afterFirst = await texture(page);
    for (let i = 0; i < 24; i += 1) {
      await page.page.keyboard.press("ArrowRight");
      await page.page.keyboard.press(" ");
    }
    for (let i = 0; i < 24; i += 1) await page.click("#skin-undo");
    assert.deepEqual(await texture(page), afterFirst);
    assert.equal(await undoDisabled(page), true);
  });
});

// The fill fixture: an opaque square of INK inside a ring that differs from it in alpha
// alone, one interior pixel that differs by one in red, and two INK pixels that touch
// only at a corner.
const INK = [10, 20, 30, 255];
const RING = [10, 20, 30, 254];
const OFF_BY_ONE = [11, 20, 30, 255];
function fillFixture(x, y) {
  if (x === 19 && y === 19) return OFF_BY_ONE;
  if (x >= 10 && x <= 19 && y >= 10 && y <= 19) return INK;
  if (x >= 9 && x <= 20 && y >= 9 && y <= 20) return RING;
  if ((x === 40 && y === 40) || (x === 41 && y === 41)) return INK;
  return CLEAR;
}

test("fill takes the 4-connected pixels of exactly the same RGBA", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    const [status] = await statusAfter(page, () =>
      chooseFile(page, { name: "fill.png", mimeType: "image/png", buffer: encodePng(64, 64, fillFixture) }),
    );
    assert.equal(status, "Файл «fill.png» открыт в редакторе");
    const loaded = await texture(page);
    await page.click("#tool-fill");
    await page.page.fill("#skin-color", "#ff0000");
    const mouse = page.page.mouse;

    // A press fills once; moving while held paints nothing more.
    await mouse.move(...(await cellPoint(page, 12, 12)));
    await mouse.down();
    await mouse.move(...(await cellPoint(page, 30, 30)));
    await mouse.up();
    const filled = await texture(page);
    for (let y = 0; y < 64; y += 1) {
      for (let x = 0; x < 64; x += 1) {
        const inside = x >= 10 && x <= 19 && y >= 10 && y <= 19 && !(x === 19 && y === 19);
        const want = inside ? [255, 0, 0, 255] : pixel(loaded, x, y);
        assert.deepEqual(pixel(filled, x, y), want, `pixel ${x},${y}`);
      }
    }
    assert.equal(pixel(filled, 9, 12)[3], 254, "the alpha-only border stays");

    // Diagonal neighbours are never joined.
    await page.page.fill("#skin-color", "#00ff00");
    await mouse.click(...(await cellPoint(page, 40, 40)));
    assert.deepEqual(pixel(await texture(page), 40, 40), [0, 255, 0, 255]);
    assert.deepEqual(pixel(await texture(page), 41, 41), INK);

    // Filling the transparent area: every exactly transparent pixel joined to (0, 0).
    await page.page.fill("#skin-color", "#0000ff");
    await mouse.click(...(await cellPoint(page, 0, 0)));
    const open = await texture(page);
    let blue = 0;
    for (let i = 0; i < open.data.length; i += 4) if (near(open.data.slice(i, i + 4), [0, 0, 255, 255], 0)) blue += 1;
    assert.equal(blue, 4096 - 144 - 2);

    // Filling with the colour a pixel already has changes nothing, yet the press was a step.
    await page.click("#tool-eraser");
    await page.page.fill("#skin-color", "#000000");
    await page.page.focus("#skin-editor");
    await page.page.keyboard.press(" ");
    assert.deepEqual(pixel(await texture(page), 0, 0), CLEAR, "the eraser leaves all four zero");
    await page.page.fill("#skin-color", "#0000ff");
    await page.click("#tool-fill");
    const before = await texture(page);
    await mouse.click(...(await cellPoint(page, 63, 63)));
    assert.deepEqual(await texture(page), before);
    assert.deepEqual(await statusAfter(page, () => page.click("#skin-undo")), ["Последнее изменение отменено", "skin-status"]);
    assert.deepEqual(await texture(page), before);
  });
});

const PRESETS = [
  ["polar", "Полярник"], ["forest", "Лесник"], ["mechanic", "Механик"],
  ["wanderer", "Странник"], ["radio", "Радиоведущий"], ["orbit", "Астронавт"],
];

async function pickPreset(page, id) {
  return statusAfter(page, () => page.click(`.preset-card[data-preset="${id}"]`));
}

function outerLayerCells(tex) {
  const outer = [[32, 0, 32, 16], [16, 32, 24, 16], [40, 32, 16, 16], [0, 32, 16, 16], [0, 48, 16, 16], [48, 48, 16, 16]];
  const cells = [];
  for (const [x0, y0, w, h] of outer) {
    for (let y = y0; y < y0 + h; y += 1) {
      for (let x = x0; x < x0 + w; x += 1) if (pixel(tex, x, y)[3] !== 0) cells.push([x, y]);
    }
  }
  return cells;
}

test("the six presets paint their colour tables", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    const cards = await page.page.evaluate(() =>
      [...document.querySelectorAll("#skin-presets .preset-card")].map((c) => [
        c.dataset.preset, c.textContent, c.type, c.getAttribute("role"), c.getAttribute("aria-pressed"),
        c.querySelector("canvas").width, c.querySelector("canvas").height,
      ]),
    );
    assert.deepEqual(cards, PRESETS.map(([id, name]) => [id, name, "button", "listitem", "false", 42, 84]));

    // The editor starts on "polar" without marking its card.
    const startTexture = await texture(page);
    await page.click("#skin-clear");
    assert.deepEqual(await pickPreset(page, "polar"), ["Заготовка «Полярник» открыта в редакторе", "skin-status"]);
    const polar = await texture(page);
    assert.deepEqual(polar, startTexture);
    assert.equal(await undoDisabled(page), true);
    const pressed = () => page.page.evaluate(() =>
      [...document.querySelectorAll(".preset-card")].map((c) => c.getAttribute("aria-pressed")).join());
    assert.equal(await pressed(), "true,false,false,false,false,false");
    for (let x = 8; x < 16; x += 1) assert.deepEqual(pixel(polar, x, 15), hex("#c28f66"));
    for (let y = 16; y < 32; y += 1) {
      for (let x = 40; x < 56; x += 1) {
        if (x >= 44 && x < 48 && y >= 28) continue;
        assert.deepEqual(pixel(polar, x, y), hex("#29506c"), `right arm ${x},${y}`);
      }
    }
    assert.deepEqual(pixel(polar, 25, 23), hex("#b6f0ff"), "emblem clamped at 255");
    assert.deepEqual(pixel(polar, 11, 11), hex("#27394a"));
    assert.deepEqual(pixel(polar, 10, 11), hex("#f2f6f3"));

    // "polar", "mechanic" and "wanderer": the outer layer holds the two bands only.
    for (const id of ["polar", "mechanic", "wanderer"]) {
      await pickPreset(page, id);
      const cells = outerLayerCells(await texture(page));
      const bands = cells.filter(([x, y]) => (x >= 40 && x < 48 && y >= 8 && y < 11) || (x >= 20 && x < 28 && y >= 36 && y < 38));
      assert.equal(cells.length, 24 + 16, id);
      assert.equal(bands.length, cells.length, id);
    }

    // "orbit": visor blended over the hair band, then at 90 % over transparency.
    await pickPreset(page, "orbit");
    assert.equal(await pressed(), "false,false,false,false,false,true");
    const orbit = await texture(page);
    const band = hex("#42352f");
    const visor = hex("#7fc6df");
    const blend = visor.map((v, i) => (i === 3 ? 255 : Math.round(0.9 * v + 0.1 * band[i])));
    for (let x = 40; x < 48; x += 1) {
      for (let y = 8; y < 11; y += 1) assertNear(pixel(orbit, x, y), blend, `visor ${x},${y}`);
      for (let y = 11; y < 13; y += 1) assertNear(pixel(orbit, x, y), [127, 198, 223, 230], `visor ${x},${y}`);
    }
    assertNear(pixel(orbit, 21, 38), [224, 103, 85, 230], "torso patch");
  });
});

test("the front view follows the texture and the arm model", LIMIT, async () => {
  await inWorkshop(EDITOR, async (page) => {
    for (const id of ["radio", "forest"]) {
      await pickPreset(page, id);
      const tex = await texture(page);
      for (const model of ["classic", "slim"]) {
        await page.page.selectOption("#skin-model", model);
        // 176 × 352 is 8 backing pixels per grid unit, with no margin.
        const view = await canvasPixels(page, "#skin-preview");
        const grid = expectedFigure(tex, model);
        for (let gy = 0; gy < 44; gy += 1) {
          for (let gx = 0; gx < 22; gx += 1) {
            assertNear(pixel(view, gx * 8 + 4, gy * 8 + 4), grid[gy][gx], `${id} ${model} ${gx},${gy}`, 3);
          }
        }
        assert.equal(pixel(view, 3 * 8 + 4, 12 * 8 + 4)[3], model === "slim" ? 0 : 255, "column 3");
      }
      assert.equal(await undoDisabled(page), true, "the model is no undo step");
      assert.deepEqual(await texture(page), tex);
    }
  });
});

test("a closed workshop draws nothing; opening it shows the texture, also one chosen while closed", LIMIT, async () => {
  await withPage(EDITOR, async (page) => {
    const blank = async (selector) => (await canvasPixels(page, selector)).data.every((v) => v === 0);
    assert.equal(await blank("#skin-editor"), true, "the editor is drawn while closed");
    assert.equal(await blank("#skin-preview"), true, "the front view is drawn while closed");

    await page.click("#skins-open");
    const start = await texture(page);
    assert.ok(paintedCells(start).length > 1000, "opening shows the preset");
    assert.equal(await blank("#skin-preview"), false);

    // The texture changes while the workshop is closed; the next opening shows the change.
    await page.click("#skins-close");
    await page.page.evaluate(() => skinContext.clearRect(0, 0, 64, 64));
    await page.click("#skins-open");
    assert.deepEqual(paintedCells(await texture(page)), []);
  });
});
