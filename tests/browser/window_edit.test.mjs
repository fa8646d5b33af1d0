// The real window under Xvfb shows the live edit preview and the print preview: a photo with
// a saved crop, straighten and sepia edit opens in the viewer of the WebKitGTK page with the
// edit panel and the tone filter; a tuning slider commits through set_edit; every change of
// the saturation slider shows on screen (read from the screen's pixels: the window draws
// without compositing, where a filter changed behind the same address was not repainted);
// the print preview opens from the File menu and prints through the page's print function
// (replaced in the page, so no dialog blocks the run). Screenshots of the screen go to
// build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { listenEvents } from '../support/events.mjs';
import { eventually, openWindow, repo, shellCall, stop } from '../support/program.mjs';
import { artifactPath, windowPage, windowStartedAfterSetup } from './harness.mjs';

const run = promisify(execFile);
const token = 'window-edit-token-0123456789';

test('the edit preview and the print preview in the window', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)', timeout: 240000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'window-edit-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const photos = join(work, 'media', 'photos');
	mkdirSync(photos, { recursive: true });
	mkdirSync(join(work, 'lib'));
	await run('convert', ['-size', '1200x900', 'gradient:#60a0e0-#204080', '-fill', 'white', '-draw', 'rectangle 100,100 500,400', '-fill', '#c02020', '-draw', 'circle 850,600 850,750', join(photos, 'a.jpg')]);
	// Flat colours, so that the saturation's effect is plain: red on the left, blue on the right.
	await run('convert', ['-size', '600x450', 'xc:#c83c3c', '-fill', '#3c64c8', '-draw', 'rectangle 300,0 600,450', join(photos, 'b.jpg')]);

	const app = openWindow({
		token,
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: join(work, 'media')
		}
	});
	t.after(() => stop(app));
	const { origin } = await app.ready;
	const events = [];
	const listening = new AbortController();
	t.after(() => listening.abort());
	await listenEvents(origin, token, events, listening.signal);
	const call = async (path, body) => {
		const r = await shellCall(origin, token, 'POST', path, body, { deadlineMs: 60000 });
		assert.equal(r.status, 200, `${path}: ${r.text}`);
		return r.json();
	};
	const page = windowPage(origin, token);
	// Where the window lies on the screen (no window manager: it places itself).
	const windowGeometry = () => {
		const r = spawnSync('xwininfo', ['-name', 'Kestil'], { encoding: 'utf8' });
		assert.equal(r.status, 0, r.stderr);
		const n = (label) => Number(r.stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
		return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y') };
	};
	const screen = (name) => {
		const shot = artifactPath(name);
		const imported = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
		assert.equal(imported.status, 0, imported.stderr);
	};

	await windowStartedAfterSetup(origin, token, page);
	await call('/__invoke/add_folder', { path: photos });
	await eventually(async () => (await page(`document.querySelector('.grid-area')?.dataset.items`)) === '2', 'the photos in the grid', 120000);
	const named = {};
	for (const pos of [0, 1]) {
		const at = Number(await page(`document.querySelector('img.thumb[data-pos="${pos}"]').dataset.id`));
		named[(await call('/__invoke/media_info', { id: at })).filename] = { id: at, pos };
	}
	const { id, pos } = named['a.jpg'];
	await call('/__invoke/set_edit', { id, edit: { crop: [0.05, 0.05, 0.95, 0.9], straighten: 4, effect: 'sepia' }, history: { past: [{}], future: [] } });

	await page(`document.querySelector('img.thumb[data-pos="${pos}"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`);
	await eventually(async () => (await page(`document.querySelector('.viewer img.full.shown') !== null`)) === true, 'the photo shown', 60000);
	await eventually(async () => /edit-tone/.test(await page(`document.querySelector('.viewer .tone')?.getAttribute('style') ?? ''`)), 'the tone filter applies');
	assert.equal(await page(`document.querySelectorAll('.viewer .filters [id^="edit-tone"] feComponentTransfer').length`), 1);
	assert.equal(await page(`document.querySelector('.viewer .undo').disabled`), false, 'the stored history is loaded');
	await new Promise((r) => setTimeout(r, 800));
	screen('window-edit.png');

	// A tuning slider released: set_edit stores the value with the edit.
	await page(`document.querySelector('.viewer .tab[data-tab="tuning"]').click(), true`);
	await eventually(async () => (await page(`document.querySelector('.viewer [data-field="glow"] input') !== null`)) === true, 'the tuning tab');
	await page(`(() => { const i = document.querySelector('.viewer [data-field="glow"] input'); i.value = '0.4'; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
	await eventually(async () => (await call('/__invoke/media_info', { id })).edit?.glow === 0.4, 'glow saved');

	// The saturation slider on the flat photo, as a user drags it: every change shows on
	// screen, not only the first of a viewing. The colour is read from the screen's pixels
	// in the middle of the red half; its chroma (largest channel less smallest) is 0 for grey.
	const b = named['b.jpg'];
	await page(`document.querySelector('.viewer .nav.${b.pos > pos ? 'next' : 'previous'}').click(), true`);
	await eventually(async () => Number(await page(`document.querySelector('.viewer').dataset.id`)) === b.id, 'the viewer on b.jpg');
	await eventually(() => page(`document.querySelector('.viewer img.full.shown')?.alt === 'b.jpg'`), 'b.jpg shown', 60000);
	await eventually(() => page(`document.querySelector('.viewer [data-field="saturation"] input') !== null`), 'the saturation slider');
	const redHalf = async () => {
		const g = windowGeometry();
		const r = await page(`(() => { const b = document.querySelector('.viewer .frame').getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()`);
		return { x: Math.round(g.x + r[0] + r[2] * 0.15), y: Math.round(g.y + r[1] + r[3] * 0.3), w: Math.round(r[2] * 0.2), h: Math.round(r[3] * 0.4) };
	};
	const chroma = async (name) => {
		const shot = artifactPath(name);
		const imported = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
		assert.equal(imported.status, 0, imported.stderr);
		const a = await redHalf();
		const mean = spawnSync('convert', [shot, '-crop', `${a.w}x${a.h}+${a.x}+${a.y}`, '+repage', '-scale', '1x1!', '-format', '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]', 'info:'], { encoding: 'utf8' });
		assert.equal(mean.status, 0, mean.stderr);
		const rgb = mean.stdout.trim().split(' ').map(Number);
		return { rgb, chroma: Math.max(...rgb) - Math.min(...rgb) };
	};
	const unedited = await eventually(async () => {
		const c = await chroma('window-edit-saturation-start.png');
		return c.chroma > 100 ? c : null;
	}, 'the red half on screen');
	const slide = (value) =>
		page(`(() => { const i = document.querySelector('.viewer [data-field="saturation"] input'); i.value = '${value}'; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
	for (const [step, value, shows] of [
		['grey', -1, (c) => c.chroma < 24],
		['vivid', 1, (c) => c.chroma > unedited.chroma + 20],
		['grey-again', -1, (c) => c.chroma < 24],
		['half', -0.5, (c) => c.chroma > 40 && c.chroma < unedited.chroma - 20]
	]) {
		await slide(value);
		await eventually(async () => (await call('/__invoke/media_info', { id: b.id })).edit?.saturation === value, `saturation ${value} saved`);
		let last = null;
		await eventually(async () => shows((last = await chroma(`window-edit-saturation-${step}.png`))), `saturation ${value} on screen`, 5000).catch((e) => {
			throw new Error(`${e.message}: read ${JSON.stringify(last)}, unedited ${JSON.stringify(unedited)}`);
		});
	}
	// Every change was saved without a failure line in the viewer; the page's process lived on
	// and the library reported nothing amiss meanwhile.
	assert.equal(await page(`document.querySelector('.viewer .save-error') === null`), true);
	assert.doesNotMatch(app.output.stderr, /the page process of window main ended/);
	assert.deepEqual(events.filter((e) => e.name === 'scan-failure'), []);

	// The print preview from the File menu, printed through the page's print function.
	await page(`(() => { window.__prints = 0; window.print = () => { window.__prints += 1; setTimeout(() => dispatchEvent(new Event('afterprint')), 50); }; return true; })()`);
	await page(`document.querySelector('.menu-trigger[data-menu="file"]').click(), true`);
	await eventually(async () => (await page(`document.querySelector('.menu-popover [data-action="print"]') !== null`)) === true, 'the File menu');
	await page(`document.querySelector('.menu-popover [data-action="print"]').click(), true`);
	await eventually(async () => (await page(`document.querySelector('.print-preview .sheet.current img')?.complete === true`)) === true, 'the print preview image', 60000);
	await new Promise((r) => setTimeout(r, 500));
	screen('window-print-preview.png');
	await page(`document.querySelector('.print-preview button.print').click(), true`);
	await eventually(async () => (await page(`window.__prints`)) === 1, 'print called');
	await eventually(async () => (await page(`document.querySelector('.print-preview').dataset.printing`)) === 'false', 'printing ended');
	await page(`document.querySelector('.print-preview button.close').click(), true`);
	await eventually(async () => (await page(`document.querySelector('.print-preview') === null`)) === true, 'the preview closed');

	const end = await stop(app);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${app.output.stderr}`);
});
