// Browser tests of the web build, in Debian's Chromium (headless, WebGL through SwiftShader)
// driven by playwright-core. Serves the built page from 127.0.0.1 itself.
//
//   node webtest.mjs SITE NATIVE_FRAMES   the tests; NATIVE_FRAMES holds the capture program's
//                                         frame_NNNNN.png at 60 fps of a run without soundtrack
//   node webtest.mjs --bench SITE         per-scene frame times and the time to the first frame
//
// Prints one line per test ("ok" or "FAILED" with the reason) and "webtest: P passed, F failed".
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

// One demo time per scene (s): captions, bevelled cube, sliced cube, star prisms, closing words.
export const SCENE_TIMES = [6, 12, 27, 45, 66];
const FPS = 60;
// Frames of two rasterisers (Mesa's llvmpipe natively, SwiftShader here) differ along edges:
// a frame matches when this share of its pixels is within CHANNEL_TOLERANCE in every channel.
const MATCH_SHARE = 0.995;
const CHANNEL_TOLERANCE = 2;

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.ogg': 'audio/ogg' };

function serve(site) {
  const root = path.resolve(site);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(path.resolve(root)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
                         'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// 8-bit RGB or RGBA PNG (non-interlaced), as the capture program and Chromium write them, to
// { width, height, rgb } with 3 bytes per pixel.
export function decodePng(bytes) {
  let pos = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos), type = bytes.toString('latin1', pos + 4, pos + 8);
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error('PNG: only 8-bit, non-interlaced');
      channels = { 2: 3, 6: 4 }[data[9]];
      if (!channels) throw new Error('PNG: only RGB or RGBA');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(stride * height), rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  for (let i = 0; i < width * height; i++) out.copy(rgb, i * 3, i * channels, i * channels + 3);
  return { width, height, rgb };
}

// Share of pixels within the tolerance in every channel, and the mean absolute difference.
export function compareFrames(a, b) {
  if (a.width !== b.width || a.height !== b.height) return { share: 0, mean: 255 };
  let within = 0, sum = 0;
  for (let i = 0; i < a.width * a.height; i++) {
    let worst = 0;
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(a.rgb[i * 3 + c] - b.rgb[i * 3 + c]);
      sum += d;
      if (d > worst) worst = d;
    }
    if (worst <= CHANNEL_TOLERANCE) within++;
  }
  return { share: within / (a.width * a.height), mean: sum / (a.width * a.height * 3) };
}

const frameOf = (seconds) => Math.ceil(seconds * FPS - 1e-6);

async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', ...extraArgs],
  });
}

// A page that collects its console errors and uncaught exceptions.
async function openPage(browser, base, query = '', setup = null) {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (setup) await setup(page);
  await page.goto(base + '/' + query);
  return page;
}

const state = (page) => page.evaluate(() => window.zorbla.state);
const waitState = (page, states, timeout) =>
  page.waitForFunction((s) => s.includes(window.zorbla.state), states, { timeout });

function check(cond, text) { if (!cond) throw new Error(text); }

async function runTests(site, nativeDir) {
  const server = await serve(site);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch();
  const results = [];
  const test = async (name, fn) => {
    const t0 = Date.now();
    try {
      const note = await fn();
      results.push(true);
      console.log(`ok      ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)${note ? ': ' + note : ''}`);
    } catch (e) {
      results.push(false);
      console.log(`FAILED  ${name}: ${e.message.split('\n')[0]}`);
    }
  };

  await test('the page loads without console errors; after a click the sound runs; Escape ends the demo; it can be watched again', async () => {
    const page = await openPage(browser, base);
    await waitState(page, ['ready', 'nowebgl', 'error'], 30000);
    check(await state(page) === 'ready', `state ${await state(page)} after loading`);
    const loadedMs = await page.evaluate(() => performance.now());
    await page.click('#start');
    await page.waitForFunction(() => window.zorbla.firstFrameMs !== null, null, { timeout: 20000 });
    const firstFrameMs = await page.evaluate(() => window.zorbla.firstFrameMs);
    check(await page.evaluate(() => window.zorbla.audioContext && window.zorbla.audioContext.state) === 'running',
          'the audio context does not run after the click');
    const levels = [];
    for (let i = 0; i < 8; i++) {
      await page.waitForTimeout(400);
      levels.push(await page.evaluate(() => window.zorbla.spectrum()));
    }
    check(levels.some((v) => v > 0) && new Set(levels.map((v) => v.toFixed(4))).size >= 3,
          `the spectrum does not move: ${levels.map((v) => v.toFixed(2)).join(' ')}`);
    const demoMs = await page.evaluate(() => window.zorbla.demoTime());
    check(demoMs > 2000, `demo time ${demoMs} ms after more than 3 s`);
    await page.keyboard.press('Escape');
    await waitState(page, ['ended'], 5000);
    const end = await page.evaluate(() => window.zorbla.end);
    check(!end.bySelf, 'the demo says it ended by itself');
    check(await page.isVisible('#again'), 'no way to watch again');
    // Watching again starts a fresh showing from the beginning, with sound.
    await page.click('#again');
    await page.waitForFunction(() => window.zorbla.firstFrameMs !== null, null, { timeout: 20000 });
    await page.waitForTimeout(1000);
    check(await page.evaluate(() => window.zorbla.state === 'running' && window.zorbla.demoTime() < 5000 &&
                                    window.zorbla.audioContext.state === 'running'),
          'watching again does not start a new showing with sound');
    check(page.errors.length === 0, `console errors: ${page.errors.join(' | ')}`);
    await page.close();
    return `ready ${loadedMs.toFixed(0)} ms after navigation, first frame ${firstFrameMs.toFixed(0)} ms after the click, ` +
           `spectrum ${levels.map((v) => v.toFixed(1)).join(' ')}, Escape at ${(end.ms / 1000).toFixed(1)} s`;
  });

  await test(`?at= frames at ${SCENE_TIMES.join(', ')} s match the native capture's ` +
             `(${MATCH_SHARE * 100}% of pixels within ${CHANNEL_TOLERANCE} per channel)`, async () => {
    const page = await openPage(browser, base, `?at=${SCENE_TIMES[0]}&still`);
    const notes = [], bad = [];
    for (const [i, seconds] of SCENE_TIMES.entries()) {
      if (i > 0) check(await page.evaluate((s) => window.zorbla.seek(s), seconds), `seek to ${seconds} s refused`);
      const wantMs = Math.floor(frameOf(seconds) * 1000 / FPS);
      await page.waitForFunction((ms) => window.zorbla.at === ms, wantMs, { timeout: 60000 });
      const shot = decodePng(await page.locator('canvas').screenshot());
      const native = decodePng(fs.readFileSync(path.join(nativeDir, `frame_${String(frameOf(seconds)).padStart(5, '0')}.png`)));
      const { share, mean } = compareFrames(shot, native);
      notes.push(`${seconds} s: ${(share * 100).toFixed(2)}% (mean ${mean.toFixed(2)})`);
      if (share < MATCH_SHARE) {
        bad.push(seconds);
        fs.writeFileSync(path.join(nativeDir, `web_${String(frameOf(seconds)).padStart(5, '0')}.png`),
                         await page.locator('canvas').screenshot());
      }
    }
    check(page.errors.length === 0, `console errors: ${page.errors.join(' | ')}`);
    await page.close();
    check(bad.length === 0, `frames at ${bad.join(', ')} s differ (web frames kept beside the native ones): ${notes.join(', ')}`);
    return notes.join(', ');
  });

  await test('the demo ends by itself at about 76 s of demo time (?at=74)', async () => {
    const page = await openPage(browser, base, '?at=74');
    await waitState(page, ['ended'], 40000);
    const end = await page.evaluate(() => window.zorbla.end);
    check(end.bySelf, 'ended, but not by itself');
    check(end.ms >= 75000 && end.ms <= 77000, `ended at ${end.ms} ms`);
    check(await page.isVisible('#again'), 'no way to watch again');
    check(page.errors.length === 0, `console errors: ${page.errors.join(' | ')}`);
    await page.close();
    return `last frame at ${(end.ms / 1000).toFixed(2)} s`;
  });

  await test('without the soundtrack the demo starts and plays silently', async () => {
    const page = await openPage(browser, base, '', (p) =>
      p.route('**/SOUNDTRACK_MAINTHEMEVERSION.ogg', (route) => route.fulfill({ status: 404, body: '' })));
    await waitState(page, ['ready', 'error'], 30000);
    check(await state(page) === 'ready', `state ${await state(page)}`);
    check(/silently/.test(await page.textContent('#message')), 'no word that it will be silent');
    await page.click('#start');
    await page.waitForFunction(() => window.zorbla.demoTime() > 1500, null, { timeout: 20000 });
    check(await page.evaluate(() => window.zorbla.spectrum()) === 0, 'a spectrum without sound');
    const errors = page.errors.filter((e) => !/404/.test(e));  // the missing file itself
    check(errors.length === 0, `console errors: ${errors.join(' | ')}`);
    await page.close();
  });

  await test('without WebGL the page says so', async () => {
    const page = await openPage(browser, base, '', (p) => p.addInitScript(() => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
      };
    }));
    await waitState(page, ['nowebgl', 'ready'], 30000);
    check(await state(page) === 'nowebgl', `state ${await state(page)}`);
    check(/WebGL/.test(await page.textContent('#message')), 'no message about WebGL');
    check(!(await page.isVisible('#start')), 'a start button without WebGL');
    await page.close();
  });

  await browser.close();
  server.close();
  const passed = results.filter((r) => r).length;
  console.log(`webtest: ${passed} passed, ${results.length - passed} failed`);
  return results.length - passed === 0;
}

// Frame times per scene: the demo plays live from each scene's time (silently, so without the
// overlay) and every frame is timed up to the end of its drawing (&measure); the median of
// 90 frames (or of those up to the demo's end) is taken. The first scene also from the start with sound and overlay. And the time
// from navigation to the first frame.
async function runBench(site) {
  const server = await serve(site);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch();
  // The median of the first count frames, or of those drawn before the demo ended.
  const median = async (page, count) => {
    await page.waitForFunction((n) => window.zorbla.frameTimes.length >= n || window.zorbla.state === 'ended', count,
                               { timeout: 120000 });
    const times = (await page.evaluate(() => window.zorbla.frameTimes)).slice(0, count).map((f) => f[1]);
    times.sort((a, b) => a - b);
    return times[times.length >> 1];
  };
  const page0 = await openPage(browser, base, '?measure');
  await waitState(page0, ['ready'], 30000);
  const readyMs = await page0.evaluate(() => performance.now());
  await page0.click('#start');
  await page0.waitForFunction(() => window.zorbla.firstFrameMs !== null, null, { timeout: 20000 });
  const firstMs = await page0.evaluate(() => window.zorbla.firstFrameMs);
  console.log(`time to first frame: page ready ${readyMs.toFixed(0)} ms after navigation (program and soundtrack loaded ` +
              `and compiled), first frame ${firstMs.toFixed(0)} ms after the click: ${(readyMs + firstMs).toFixed(0)} ms in all`);
  console.log(`captions with sound and overlay, from the start: median frame ${(await median(page0, 90)).toFixed(1)} ms`);
  await page0.close();
  const names = ['captions', 'bevelled cube', 'sliced cube', 'star prisms', 'closing words'];
  for (const [i, seconds] of SCENE_TIMES.entries()) {
    const page = await openPage(browser, base, `?at=${seconds}&measure`);
    const ms = await median(page, 90);
    console.log(`${names[i].padEnd(14)} from ${String(seconds).padStart(2)} s: median frame ${ms.toFixed(1)} ms`);
    await page.close();
  }
  await browser.close();
  server.close();
  return true;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const ok = args[0] === '--bench' ? await runBench(args[1]) : await runTests(args[0], args[1]);
  process.exit(ok ? 0 : 1);
}
