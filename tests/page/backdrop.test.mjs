// The backdrop's cost and picture: frames are paced and copied band by band from an
// off-screen buffer, none is painted while the page is hidden, and every painted frame is
// pixel for pixel the picture the unpaced drawing gave at the same scene time.

import assert from "node:assert/strict";
import { test } from "node:test";
import { drawReferenceScene } from "./backdrop-reference.mjs";
import { LIMIT, useSuite } from "./harness.mjs";

const withPage = useSuite();

// Renders the reference at the scene time of the frame on #scene and counts the bytes that
// differ, with the first one for the message.
async function differenceFromReference(page) {
  const state = await page.page.evaluate(() => {
    const canvas = document.querySelector("#scene");
    return { width: canvas.width, height: canvas.height, scale, animTime, dayMode };
  });
  await page.page.evaluate(drawReferenceScene, state);
  const diff = await page.page.evaluate(() => {
    const shown = document.querySelector("#scene");
    const reference = window.__referenceScene;
    const read = (canvas) =>
      canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const a = read(shown);
    const b = read(reference);
    let count = 0;
    let first = null;
    for (let i = 0; i < a.length; i += 1) {
      if (a[i] === b[i]) continue;
      count += 1;
      if (first === null) {
        const pixel = i >> 2;
        first = { x: pixel % shown.width, y: Math.floor(pixel / shown.width), shown: a[i], reference: b[i] };
      }
    }
    return { count, first };
  });
  return { ...diff, animTime: state.animTime, dayMode: state.dayMode };
}

async function assertSameAsReference(page, what) {
  const diff = await differenceFromReference(page);
  assert.ok(diff.animTime > 0, `${what}: a frame was painted`);
  assert.equal(diff.count, 0, `${what} at t=${diff.animTime}: ${JSON.stringify(diff.first)}`);
}

// Counts, per painted frame, the device pixels drawn on #scene (a copied rectangle, or the
// whole canvas for any other drawing).
function countCopies(page) {
  return page.page.evaluate(() => {
    const frames = [];
    window.__sceneCopies = frames;
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of ["drawImage", "fillRect", "fill", "stroke"]) {
      const original = proto[name];
      proto[name] = function (...args) {
        if (this.canvas.id === "scene") {
          const now = performance.now();
          if (frames.length === 0 || frames[frames.length - 1].at !== now) frames.push({ at: now, pixels: 0 });
          const copied = name === "drawImage" && args.length === 9;
          frames[frames.length - 1].pixels += copied ? args[3] * args[4] : this.canvas.width * this.canvas.height;
        }
        return original.apply(this, args);
      };
    }
  });
}

const copies = (page) => page.page.evaluate(() => window.__sceneCopies.splice(0));

// Each case runs frame by frame (so the bands repaint over earlier frames), jumps ahead (as
// after held-back frames), switches the theme and resizes, and compares after every step.
const pictures = [
  { viewport: { width: 1180, height: 760 }, deviceScaleFactor: 1 },
  { viewport: { width: 901, height: 651 }, deviceScaleFactor: 2 },
  { viewport: { width: 1600, height: 620 }, deviceScaleFactor: 1 },
];

for (const options of pictures) {
  const { width, height } = options.viewport;
  test(`paced frames are the unpaced picture at ${width}×${height}, ratio ${options.deviceScaleFactor}`, LIMIT, async () => {
    await withPage(options, async (page) => {
      await page.runFor(1500);
      await assertSameAsReference(page, "day, frame by frame");
      await page.advance(61_000);
      await page.runFor(300);
      await assertSameAsReference(page, "day, after a jump");

      await page.click("#theme-toggle");
      await page.runFor(20);
      assert.equal((await differenceFromReference(page)).dayMode, false);
      await assertSameAsReference(page, "night, first frame");
      await page.runFor(2500);
      await assertSameAsReference(page, "night, frame by frame");

      await page.page.setViewportSize({ width: width - 37, height: height + 23 });
      await page.waitFor(() => page.page.evaluate((w) => document.querySelector("#scene").style.width === `${w}px`, width - 37));
      // Sizing clears the canvas; it is painted again before any timer runs.
      await assertSameAsReference(page, "night, at once after resizing");
      await page.runFor(700);
      await assertSameAsReference(page, "night, resized");

      await page.click("#theme-toggle");
      await page.runFor(900);
      await assertSameAsReference(page, "day again");
    });
  });
}

test("frames are paced and copy only the moving bands by day", LIMIT, async () => {
  await withPage({ viewport: { width: 1180, height: 760 } }, async (page) => {
    await page.runFor(200);
    await countCopies(page);
    await page.runFor(2000);
    const frames = await copies(page);
    // 3 frames a second; the scene keeps moving.
    assert.ok(frames.length >= 5 && frames.length <= 7, `${frames.length} frames in 2 s`);
    const whole = 1180 * 760;
    for (const frame of frames) assert.ok(frame.pixels < 0.5 * whole, `copied ${frame.pixels} of ${whole}`);

    // A theme change repaints everything at once, without waiting for the pacing.
    await page.click("#theme-toggle");
    await page.runFor(17);
    const [first] = await copies(page);
    assert.equal(first?.pixels, whole);
  });
});

test("frames stand on a grid of three a second, and a late frame shifts none after it", LIMIT, async () => {
  const period = 1000 / 3;
  await withPage({ viewport: { width: 1180, height: 760 } }, async (page) => {
    await page.runFor(1000);
    await page.page.evaluate(() => {
      const frames = [];
      window.__frames = frames;
      const original = CanvasRenderingContext2D.prototype.drawImage;
      CanvasRenderingContext2D.prototype.drawImage = function (...args) {
        const at = performance.now();
        if (this.canvas.id === "scene" && frames[frames.length - 1]?.at !== at) {
          frames.push({ at, scene: animTime });
        }
        return original.apply(this, args);
      };
    });
    await page.runFor(1500);
    // The next frame's timer fires 200 ms late, as on a busy machine.
    await page.advance(520);
    await page.runFor(1500);
    const frames = await page.page.evaluate(() => window.__frames);
    assert.ok(frames.length >= 9, `${frames.length} frames`);
    const late = frames.findIndex((frame, i) => i > 0 && frame.at - frames[i - 1].at > period + 1);
    assert.ok(late > 0, "a late frame");
    // Timers fire at the first whole millisecond of their grid time.
    const phase = (at) => at - Math.floor(at / period) * period;
    for (const [i, frame] of frames.entries()) {
      if (i !== late) assert.ok(phase(frame.at) < 1, `frame ${i} at ${frame.at} is off the grid`);
      // The fastest elements (15 px/s) move exactly five pixels a frame; the late one shows
      // the grid time it fell in, one or two frames on.
      const step = 15 * (frame.scene - (frames[i - 1]?.scene ?? frame.scene - 1 / 3));
      const steps = i === late ? [5, 10] : [5];
      assert.ok(steps.some((s) => Math.abs(step - s) < 1e-9), `frame ${i} moves ${step} px`);
    }
  });
});

test("a hidden page paints nothing, keeps no composing buffer and picks up the current time when shown again", LIMIT, async () => {
  await withPage({ viewport: { width: 1180, height: 760 } }, async (page) => {
    const setHidden = (hidden) =>
      page.page.evaluate((value) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
        Object.defineProperty(document, "visibilityState", {
          configurable: true,
          get: () => (value ? "hidden" : "visible"),
        });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    const sceneTime = () => page.page.evaluate(() => animTime);

    await page.runFor(500);
    await countCopies(page);
    await setHidden(true);
    await page.runFor(100);
    const hiddenAt = await sceneTime();
    await copies(page);
    await page.runFor(5000);
    assert.deepEqual(await copies(page), [], "no frame while hidden");
    assert.equal(await sceneTime(), hiddenAt);
    assert.equal(
      await page.page.evaluate(() => sceneBuffer.width * sceneBuffer.height),
      0,
      "the composing buffer is given back while hidden",
    );
    // A theme change while hidden shows only once the page is visible.
    await page.click("#theme-toggle");
    await page.runFor(500);
    assert.deepEqual(await copies(page), []);

    await setHidden(false);
    await page.runFor(20);
    assert.ok((await sceneTime()) >= hiddenAt + 5.5, "the first frame shown has the current time");
    await assertSameAsReference(page, "night, shown again");
    await page.runFor(1000);
    assert.ok((await copies(page)).length >= 3, "frames go on");
  });
});
