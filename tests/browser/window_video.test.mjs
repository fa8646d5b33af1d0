// The real window under Xvfb plays clips: the program scans a folder with an H.264 clip
// (played as it is) and an MPEG-2 clip (played through the playback copy that ffmpeg makes),
// the page in the WebKitGTK window opens each in the viewer with a double-click, and the
// video element reaches playing with its time advancing (GStreamer under WebKitGTK). The
// page is driven and read through the test-mode script route; a screenshot of the screen is
// kept under build/test-artifacts/. Every wait, a page script's included, has a deadline and
// names its step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, openWindow, repo, shellCall, stop } from '../support/program.mjs';
import { artifactPath, windowPage, windowStartedAfterSetup } from './harness.mjs';

const run = promisify(execFile);
const token = 'window-video-token-0123456789';

test('clips play in the window', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)', timeout: 240000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'window-video-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const media = join(work, 'media');
	const clips = join(media, 'clips');
	mkdirSync(clips, { recursive: true });
	mkdirSync(join(work, 'lib'));
	const clip = (codec, name, extra) =>
		run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=6', '-c:v', codec, ...extra, '-y', join(clips, name)], { timeout: 60000 });
	await clip('libx264', 'native.mp4', ['-pix_fmt', 'yuv420p']);
	await clip('mpeg2video', 'copy.mkv', ['-q:v', '4']);

	const app = openWindow({
		token,
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media
		}
	});
	t.after(() => stop(app));
	const { origin } = await app.ready;
	const call = async (path, body) => {
		const r = await shellCall(origin, token, 'POST', path, body, { deadlineMs: 60000 });
		assert.equal(r.status, 200, `${path}: ${r.text}`);
		return r.json();
	};
	// A script's value in the page of "main".
	const page = windowPage(origin, token);

	await windowStartedAfterSetup(origin, token, page);
	await call('/__invoke/add_folder', { path: clips });
	await eventually(async () => (await page(`document.querySelector('.grid-area')?.dataset.items`)) === '2', 'both clips in the grid', 120000);

	for (const [name, state] of [['native.mp4', 'native'], ['copy.mkv', 'proxy']]) {
		const { filename } = await call('/__invoke/media_info', { id: Number(await page(`document.querySelector('img.thumb[data-pos="0"]').dataset.id`, 'the first tile\'s id')) });
		const pos = filename === name ? 0 : 1;
		await page(`document.querySelector('img.thumb[data-pos="${pos}"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`, `the double-click on ${name}`);
		await eventually(async () => (await page(`document.querySelector('.viewer')?.dataset.videoState`)) === state, `${name} prepared as ${state}`, 60000);
		const probe = `(() => { const v = document.querySelector('.viewer video'); return v ? { time: v.currentTime, paused: v.paused, ready: v.readyState, error: v.error && v.error.code } : null; })()`;
		const first = await eventually(async () => {
			const v = await page(probe);
			assert.equal(v?.error ?? null, null, `${name}: the video element failed`);
			return v && !v.paused && v.time > 0.2 ? v : null;
		}, `${name} playing in WebKitGTK`, 60000);
		await eventually(async () => (await page(probe)).time > first.time + 0.5, `${name} time advancing`, 30000);
		if (state === 'native') {
			await new Promise((r) => setTimeout(r, 300));
			const shot = artifactPath('window-video.png');
			const imported = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
			assert.equal(imported.status, 0, imported.stderr);
		}
		await page(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true`, `Escape on ${name}`);
		await eventually(async () => (await page(`document.querySelector('.viewer') === null`)) === true, 'the viewer closed');
	}

	const end = await stop(app);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${app.output.stderr}`);
});
