// The backdrop as the launcher drew it before frames were paced and copied band by band:
// one complete frame painted straight onto a canvas, kept verbatim as the reference that the
// paced drawing must match pixel for pixel at the same scene time.
//
// Runs inside the page (page.evaluate): it is serialized, so it refers to nothing outside.
// Draws the frame of `animTime` and `dayMode` on a new canvas of `width` × `height` device
// pixels at `scale`, and keeps it as window.__referenceScene.
export function drawReferenceScene({ width, height, scale, animTime, dayMode }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  window.__referenceScene = canvas;

  const PALETTES = {
    day: {
      sky: ["#4a90d9", "#7caee0", "#8ab4e6"],
      stars: null,
      orbOuter: "#fef0c0",
      orbInner: "#ffeb80",
      clouds: "rgba(255,255,255,0.5)",
      backRange: "#3d5e3d",
      frontRange: "#4f7045",
      trees: ["#3d2314", "#2d5a1e", "#3d7a2e"],
      water: ["#3d7ab4", "#28548a"],
      ripples: "rgba(80,150,210,0.12)",
      reflection: "rgba(254,240,192,0.07)",
      reeds: "#1a2515",
      fog: [
        [0, "rgba(180,200,220,0.15)"],
        [0.4, "rgba(140,180,210,0.05)"],
        [1, "rgba(30,50,70,0)"],
      ],
      fireflies: null,
    },
    night: {
      sky: ["#0a1520", "#152840", "#254560"],
      stars: "#fff",
      orbOuter: "#d8e8f0",
      orbInner: "#0a1520",
      clouds: "rgba(40,50,65,0.25)",
      backRange: "#1a2535",
      frontRange: "#222d38",
      trees: null,
      water: ["#1a3550", "#0a1520"],
      ripples: "rgba(80,150,210,0.10)",
      reflection: "rgba(216,232,240,0.07)",
      reeds: "#0f1a25",
      fog: [
        [0, "rgba(10,21,32,0.5)"],
        [0.5, "rgba(21,37,53,0.3)"],
        [1, "rgba(21,37,53,0)"],
      ],
      fireflies: "#6caed4",
    },
  };

  // Blocks snap to whole CSS pixels so the landscape keeps its hard pixel edges.
  function px(ctx, x, y, width, height, color) {
    ctx.fillStyle = color;
    ctx.fillRect(Math.floor(x), Math.floor(y), Math.ceil(width), Math.ceil(height));
  }

  function disc(ctx, x, y, radius, color) {
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.fill();
  }

  function verticalGradient(ctx, top, bottom, stops) {
    const gradient = ctx.createLinearGradient(0, top, 0, bottom);
    for (const [offset, color] of stops) gradient.addColorStop(offset, color);
    return gradient;
  }

  function mountainRange(ctx, w, h, step, color, heightAt) {
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.moveTo(0, 0.52 * h);
    for (let x = 0; x <= w; x += step) ctx.lineTo(x, 0.52 * h - heightAt(x));
    ctx.lineTo(w, 0.52 * h);
    ctx.closePath();
    ctx.fill();
  }


  const ctx = canvas.getContext("2d");
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  const w = canvas.width / scale;
  const h = canvas.height / scale;
  const t = animTime;
  const p = dayMode ? PALETTES.day : PALETTES.night;

  ctx.fillStyle = verticalGradient(ctx, 0, 0.55 * h, [
    [0, p.sky[0]],
    [0.5, p.sky[1]],
    [1, p.sky[2]],
  ]);
  ctx.fillRect(0, 0, w, h);

  if (p.stars) {
    for (let i = 0; i < 70; i += 1) {
      ctx.globalAlpha = 0.55 * (0.3 + 0.7 * Math.abs(Math.sin(0.5 * t + 1.7 * i)));
      const size = i % 2 === 0 ? 1 : 2;
      px(ctx, (137 * i + 2 * t) % w, (97 * i) % (0.38 * h), size, size, p.stars);
    }
    ctx.globalAlpha = 1;
  }

  const orbX = 0.78 * w;
  const orbY = 0.13 * h;
  disc(ctx, orbX, orbY, 22, p.orbOuter);
  if (dayMode) disc(ctx, orbX, orbY, 22 * 0.75, p.orbInner);
  else disc(ctx, orbX + 7, orbY - 3, 22 * 0.78, p.orbInner);

  for (let c = 0; c < 8; c += 1) {
    const x = ((190 * c + 15 * t) % (w + 300)) - 150;
    const y = 0.25 * h + 14 * c;
    px(ctx, x, y, 60, 12, p.clouds);
    px(ctx, x + 12, y - 6, 40, 12, p.clouds);
    px(ctx, x + 28, y - 2, 32, 8, p.clouds);
  }

  mountainRange(
    ctx, w, h, 40, p.backRange,
    (x) => 70 + 50 * Math.sin(0.007 * x + 1.2) + 30 * Math.cos(0.013 * x + 0.5),
  );
  mountainRange(
    ctx, w, h, 35, p.frontRange,
    (x) => 40 + 30 * Math.sin(0.01 * x + 2.1) + 18 * Math.cos(0.018 * x + 0.8),
  );

  if (p.trees) {
    const [trunk, lowerCrown, upperCrown] = p.trees;
    for (let i = 0; i < 30; i += 1) {
      const x = 50 * i + 10;
      const y = 0.52 * h - 25;
      px(ctx, x, y, 4, 14, trunk);
      px(ctx, x - 6, y - 10, 16, 12, lowerCrown);
      px(ctx, x - 4, y - 16, 12, 8, upperCrown);
    }
  }

  ctx.fillStyle = verticalGradient(ctx, 0.52 * h, h, [
    [0, p.water[0]],
    [1, p.water[1]],
  ]);
  ctx.fillRect(0, 0.52 * h, w, h - 0.52 * h);

  ctx.strokeStyle = p.ripples;
  ctx.lineWidth = 1;
  for (let i = 0; i < 18; i += 1) {
    const base = 0.62 * h + 0.018 * h * i;
    ctx.beginPath();
    ctx.moveTo(0, base);
    for (let x = 0; x <= w; x += 20) {
      ctx.lineTo(x, base + 3 * Math.sin(0.02 * x + 0.4 * t + 0.5 * i));
    }
    ctx.stroke();
  }

  ctx.strokeStyle = p.reflection;
  ctx.lineWidth = 2;
  for (let i = 0; i < 10; i += 1) {
    const y = 0.645 * h + 7 * i;
    const half = 2 + 2 * i;
    const centre = orbX + (3 + i) * Math.sin(0.5 * t + 0.6 * i);
    ctx.beginPath();
    ctx.moveTo(centre - half, y);
    ctx.lineTo(centre + half, y);
    ctx.stroke();
  }

  for (let i = 0; i < 12; i += 1) {
    const foot = 0.565 * h + 8 * Math.sin(1.3 * i);
    const height = 30 + 5 * Math.sin(0.9 * i + 0.2 * t);
    for (const x of [16 + 8 * i, w - 16 - 8 * i]) {
      px(ctx, x, foot - height, 2, height, p.reeds);
      px(ctx, x - 1, foot - height - 6, 4, 6, p.reeds);
    }
  }

  ctx.fillStyle = verticalGradient(ctx, 0.5 * h, 0.62 * h, p.fog);
  ctx.fillRect(0, 0.5 * h, w, 0.12 * h);

  if (p.fireflies) {
    for (let i = 0; i < 8; i += 1) {
      ctx.globalAlpha = 0.3 + 0.4 * Math.abs(Math.sin(0.8 * t + 1.5 * i));
      const y = 0.48 * h + 25 * Math.sin(0.6 * t + 2.1 * i) + 8 * i;
      px(ctx, (173 * i + 15 * t) % w, y, 2, 2, p.fireflies);
    }
    ctx.globalAlpha = 1;
  }
}
