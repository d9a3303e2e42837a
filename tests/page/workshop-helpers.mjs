// Shared steps of the workshop tests: reading skin pixels off the page's canvases, working
// the editor with a real mouse and keyboard, choosing files, and the front view worked out
// independently from a texture.
//
//   texture(page)              64×64 RGBA read off the editor view, one sample per cell
//   canvasPixels(page, sel)    { width, height, data } of any canvas
//   pixel(image, x, y)         [r, g, b, a] of an image from either of the above
//   near(actual, expected, t)  per-channel comparison with a tolerance
//   cellPoint(page, x, y)      page coordinates of the centre of texture cell (x, y)
//   chooseFile(page, file)     sets #skin-file; file: { name, mimeType, buffer }
//   statusAfter(page, action)  runs action, waits until #skin-status changes, -> [text, class]
//   expectedFigure(tex, model) the 22×44 grid of colours the front view must show
//   hex(colour)                "#rrggbb" -> [r, g, b, 255]

import assert from "node:assert/strict";

export const hex = (colour) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16)).concat(255);

export function pixel(image, x, y) {
  const i = (y * image.width + x) * 4;
  return Array.from(image.data.slice(i, i + 4));
}

export function near(actual, expected, tolerance = 2) {
  return actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
}

export function assertNear(actual, expected, label, tolerance = 2) {
  assert.ok(near(actual, expected, tolerance), `${label}: ${actual} is not ${expected}`);
}

export function canvasPixels(page, selector) {
  return page.page.evaluate((s) => {
    const canvas = document.querySelector(s);
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, data: Array.from(data) };
  }, selector);
}

// The centre of each cell holds the texture pixel alone: grid lines and the cursor outline
// stay within two backing pixels of the cell's edges.
export function texture(page) {
  return page.page.evaluate(() => {
    const canvas = document.querySelector("#skin-editor");
    const view = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const cell = canvas.width / 64;
    const data = [];
    for (let y = 0; y < 64; y += 1) {
      for (let x = 0; x < 64; x += 1) {
        const i = ((y * cell + cell / 2) * canvas.width + x * cell + cell / 2) * 4;
        data.push(view[i], view[i + 1], view[i + 2], view[i + 3]);
      }
    }
    return { width: 64, height: 64, data };
  });
}

export async function cellPoint(page, x, y) {
  const box = await page.page.locator("#skin-editor").boundingBox();
  return [box.x + ((x + 0.5) * box.width) / 64, box.y + ((y + 0.5) * box.height) / 64];
}

export function chooseFile(page, file) {
  return page.page.setInputFiles("#skin-file", file);
}

export async function statusAfter(page, action) {
  await page.page.evaluate(() => {
    document.querySelector("#skin-status").textContent = "";
  });
  await action();
  await page.waitFor(async () => (await page.text("#skin-status")) !== "");
  return [await page.text("#skin-status"), await page.attr("#skin-status", "class")];
}

// Source-over of straight-alpha colours, as the canvas composes the outer layer.
function over(top, bottom) {
  const a = top[3] / 255;
  const b = bottom[3] / 255;
  const alpha = a + b * (1 - a);
  if (alpha === 0) return [0, 0, 0, 0];
  const mix = (i) => (top[i] * a + bottom[i] * b * (1 - a)) / alpha;
  return [mix(0), mix(1), mix(2), alpha * 255];
}

export function expectedFigure(tex, model) {
  const arm = model === "slim" ? 3 : 4;
  const right = 3 + (4 - arm);
  const pieces = [
    [8, 8, 8, 8, 7, 1], [20, 20, 8, 12, 7, 9], [44, 20, arm, 12, right, 9],
    [36, 52, arm, 12, 15, 9], [4, 20, 4, 12, 7, 21], [20, 52, 4, 12, 11, 21],
    [40, 8, 8, 8, 7, 1], [20, 36, 8, 12, 7, 9], [44, 36, arm, 12, right, 9],
    [52, 52, arm, 12, 15, 9], [4, 36, 4, 12, 7, 21], [4, 52, 4, 12, 11, 21],
  ];
  const grid = Array.from({ length: 44 }, () => Array.from({ length: 22 }, () => [0, 0, 0, 0]));
  for (const [sx, sy, w, h, dx, dy] of pieces) {
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        grid[dy + y][dx + x] = over(pixel(tex, sx + x, sy + y), grid[dy + y][dx + x]);
      }
    }
  }
  return grid;
}
