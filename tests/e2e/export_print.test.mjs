// End to end through the loopback adapter: the running program exports a mix of photos and clips
// into a folder (the reply pair with one text per failed item, "export-progress" events in order
// on the event stream, the files upright and named after their sources, the originals untouched),
// then serves print images through /print/<id> with their status codes and JPEG structure, and
// Chromium shows one as a picture of the page's own origin.
//
// Runs the real program: node --test tests/e2e/export_print.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ffmpeg, ImageMagick, exiftool
// and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, unlinkSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, requireFromUi, serve, stop } from '../support/program.mjs';
import { mediaIds } from '../support/library_rows.mjs';
import { listenEvents } from '../support/events.mjs';

const { chromium } = requireFromUi('playwright-core');

// The marker segments up to the first scan: [{ marker, payload }].
function segments(bytes) {
	assert.equal(bytes.readUInt16BE(0), 0xffd8, 'starts with SOI');
	const out = [];
	for (let i = 2; i + 4 <= bytes.length; ) {
		assert.equal(bytes[i], 0xff, `marker at ${i}`);
		const marker = bytes[i + 1];
		const length = bytes.readUInt16BE(i + 2);
		out.push({ marker, payload: bytes.subarray(i + 4, i + 2 + length) });
		if (marker === 0xda) return out;
		i += 2 + length;
	}
	throw new Error('no scan');
}

function frameSize(bytes) {
	const sof = segments(bytes).find((s) => s.marker >= 0xc0 && s.marker <= 0xc2);
	return { height: sof.payload.readUInt16BE(1), width: sof.payload.readUInt16BE(3) };
}

const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

test('the running program exports photos and clips and serves print images', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-export-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	const out = join(work, 'out');
	mkdirSync(photos, { recursive: true });
	mkdirSync(out);
	// A camera photo on its side (shown upright by EXIF orientation 6) with a location.
	execFileSync('convert', ['-size', '600x400', 'gradient:red-blue', join(photos, 'cam.jpg')]);
	execFileSync('exiftool', ['-q', '-overwrite_original', '-n', '-Orientation=6', '-Make=KestilCam',
		'-GPSLatitude=35.5', '-GPSLatitudeRef=N', join(photos, 'cam.jpg')]);
	execFileSync('convert', ['-size', '1200x800', 'xc:orange', join(photos, 'wide.png')]);
	execFileSync('convert', ['-size', '64x48', 'xc:green', join(photos, 'doomed.jpg')]);
	execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=10:d=1', '-c:v', 'libx264',
		'-pix_fmt', 'yuv420p', join(photos, 'clip.mp4')]);
	const before = Object.fromEntries(['cam.jpg', 'wide.png', 'clip.mp4'].map((n) => [n, sha(join(photos, n))]));

	const app = serve({ env: { ORMELA_LIB_DIR: libDir } });
	const { output } = app;
	const listening = new AbortController();
	t.after(async () => {
		listening.abort();
		await stop(app);
	});
	const { origin, token, invoke } = await app.ready;
	const call = async (name, args) => {
		const r = await invoke(name, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return JSON.parse(r.text);
	};
	const events = [];
	await listenEvents(origin, token, events, listening.signal, { raw: true });

	await call('add_folder', { path: photos });
	const ids = await eventually(() => {
		const found = mediaIds(join(libDir, 'library.db'));
		return Object.keys(found).length === 4 ? found : null;
	}, `four media rows\n${output.stderr}`);
	await call('rotate', { ids: [ids['wide.png']], delta: 90 });
	unlinkSync(join(photos, 'doomed.jpg')); // recorded, but gone by the time it is exported

	// Export: photos, a clip, an unknown id and a file that has gone.
	const order = [ids['cam.jpg'], ids['wide.png'], 999999, ids['doomed.jpg'], ids['clip.mp4']];
	const reply = await call('export', { ids: order, dir: out, max: 400, quality: 85, photoMetadata: 'without_location' });
	assert.equal(reply.length, 2);
	assert.equal(reply[0], 3);
	assert.equal(reply[1].length, 2);
	assert.match(reply[1][0], /^ID 999999: /);
	assert.match(reply[1][1], /^doomed\.jpg: /);
	assert.deepEqual(readdirSync(out).sort(), ['cam.jpg', 'clip.mp4', 'wide.jpg']);

	const progress = await eventually(() => {
		const p = events.filter((e) => e.name === 'export-progress');
		return p.length === 5 ? p : null;
	}, 'five export-progress events');
	assert.equal(progress[0].data, '{"done":1,"total":5,"failed":1}');
	progress.forEach((e, i) => {
		const p = JSON.parse(e.data);
		assert.deepEqual(Object.keys(p), ['done', 'total', 'failed']);
		assert.equal(p.done, i + 1);
		assert.equal(p.total, 5);
	});
	assert.equal(JSON.parse(progress[4].data).failed, 2);

	// The camera photo upright (400 x 600 shown, 267 x 400 at max 400), its make kept, its
	// location and orientation gone; the turned PNG 400 x 267 turned a quarter: 267 x 400.
	const cam = readFileSync(join(out, 'cam.jpg'));
	assert.deepEqual(frameSize(cam), { width: 267, height: 400 });
	const tags = JSON.parse(execFileSync('exiftool', ['-j', '-G1', '-n', join(out, 'cam.jpg')], { encoding: 'utf8' }))[0];
	assert.equal(tags['IFD0:Make'], 'KestilCam');
	assert.equal(tags['IFD0:Orientation'], undefined);
	assert.equal(tags['GPS:GPSLatitude'], undefined);
	assert.deepEqual(frameSize(readFileSync(join(out, 'wide.jpg'))), { width: 267, height: 400 });
	assert.deepEqual(readFileSync(join(out, 'clip.mp4')), readFileSync(join(photos, 'clip.mp4')));
	for (const [name, hash] of Object.entries(before)) assert.equal(sha(join(photos, name)), hash, `${name} untouched`);

	// A second export of the same photo never replaces the first.
	assert.deepEqual(await call('export', { ids: [ids['cam.jpg']], dir: out, max: 0, quality: 101 }), [1, []]);
	assert.ok(readdirSync(out).includes('cam-1.jpg'));
	assert.deepEqual(readFileSync(join(out, 'cam.jpg')), cam);
	// A folder that is not absolute is refused before anything runs.
	const refused = await invoke('export', { ids: [ids['cam.jpg']], dir: 'out', max: 0, quality: 85 });
	assert.equal(refused.status, 422);
	assert.match(refused.text, /^(書き出し先フォルダーは絶対パスで指定してください|The export folder must be an absolute path): out$/);

	// Print images: the token in the address, as <img> asks.
	const print = async (path) => {
		const res = await fetch(`${origin}/t/${token}/print/${path}`);
		return { status: res.status, headers: res.headers, body: Buffer.from(await res.arrayBuffer()) };
	};
	const ok = await print(`${ids['cam.jpg']}?target=150&preview=0&full=0&l8=1&v=1`);
	assert.equal(ok.status, 200);
	assert.equal(ok.headers.get('content-type'), 'image/jpeg');
	assert.equal(ok.headers.get('cache-control'), 'no-store');
	assert.equal(ok.headers.get('access-control-allow-origin'), null);
	assert.deepEqual(frameSize(ok.body), { width: 100, height: 150 });
	const segs = segments(ok.body);
	const markers = segs.map((s) => s.marker);
	assert.equal(markers[0], 0xe0, 'APP0 first');
	assert.deepEqual([...segs[0].payload], [0x4a, 0x46, 0x49, 0x46, 0, 1, 2, 0, 0, 1, 0, 1, 0, 0], 'JFIF 1.02, 1x1');
	assert.ok(!markers.some((m) => m >= 0xe1 && m <= 0xef), 'no APP1..APP15');
	const sof = segs.find((s) => s.marker === 0xc0);
	assert.ok(sof, 'baseline SOF0');
	assert.deepEqual([...sof.payload.subarray(5)], [3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1], '1x1 sampling');
	const dqt = Buffer.concat(segs.filter((s) => s.marker === 0xdb).map((s) => s.payload));
	assert.equal(dqt.length, 130);
	assert.equal(dqt[1], 3); // (16 * 16 + 50) / 100: the luminance DC entry at quality 92
	assert.equal(dqt[66], 3); // (17 * 16 + 50) / 100: the chrominance one
	assert.equal(segs.filter((s) => s.marker === 0xc4).length >= 1, true);

	const big = await print(`${ids['wide.png']}`); // target 2048, side 1200, turned by the stored 90
	assert.equal(big.status, 200);
	assert.deepEqual(frameSize(big.body), { width: 800, height: 1200 });
	const preview = await print(`${ids['wide.png']}?preview=1`);
	assert.deepEqual(frameSize(preview.body), { width: 427, height: 640 });
	const slideshow = await print(`//${ids['cam.jpg']}?target=2048&preview=0&full=1&l8=0`);
	assert.equal(slideshow.status, 200);
	assert.deepEqual(frameSize(slideshow.body), { width: 400, height: 600 });

	for (const [path, text] of [
		[`${ids['clip.mp4']}`, /^(Videos cannot be printed\.|動画は印刷できません)$/],
		['abc', /^(Could not get the photo to print: |印刷する写真を取得できません: )/],
		['424242', /^(Could not get the photo to print: |印刷する写真を取得できません: )/],
		[`${ids['doomed.jpg']}`, /^(Could not prepare the photo for printing: |写真を印刷用に処理できません: )/]
	]) {
		const r = await print(path);
		assert.equal(r.status, 422, path);
		assert.match(r.body.toString('utf8'), text);
	}
	// Chromium loads a print image the way the page's <img> does, from the page's origin.
	const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
		args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
	t.after(() => browser.close());
	const page = await browser.newPage();
	await page.goto(`${origin}/?token=${token}`);
	const shown = await page.evaluate(async (src) => {
		const img = new Image();
		img.src = src;
		await img.decode();
		return { width: img.naturalWidth, height: img.naturalHeight };
	}, `/t/${token}/print/${ids['wide.png']}?target=600&preview=1&full=0&l8=1`);
	assert.deepEqual(shown, { width: 400, height: 600 });

	const noToken = await fetch(`${origin}/print/${ids['cam.jpg']}`);
	assert.equal(noToken.status, 401);
	const post = await fetch(`${origin}/t/${token}/print/${ids['cam.jpg']}`, { method: 'POST' });
	assert.equal(post.status, 405);
});
