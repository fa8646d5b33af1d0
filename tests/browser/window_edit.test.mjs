// The real window under Xvfb shows the live edit preview and the print preview: a photo with
// a saved crop, straighten and sepia edit opens in the viewer of the WebKitGTK page with the
// edit panel and the tone filter; a tuning slider commits through set_edit; the print preview
// opens from the File menu and prints through the page's print function (replaced in the
// page, so no dialog blocks the run). Screenshots of the screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, openWindow, repo, shellCall, stop } from '../support/program.mjs';
import { artifactPath, completeSetup, windowPage } from './harness.mjs';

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
	const call = async (path, body) => {
		const r = await shellCall(origin, token, 'POST', path, body, { deadlineMs: 60000 });
		assert.equal(r.status, 200, `${path}: ${r.text}`);
		return r.json();
	};
	const page = windowPage(origin, token);
	const screen = (name) => {
		const shot = artifactPath(name);
		const imported = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
		assert.equal(imported.status, 0, imported.stderr);
	};

	const started = () => eventually(async () => (await page(`document.querySelector('[data-startup="ready"]') !== null`)) === true, 'the page started', 60000);
	await started();
	await completeSetup(origin, token);
	await page(`location.reload(), true`);
	await new Promise((r) => setTimeout(r, 500));
	await started();
	await call('/__invoke/add_folder', { path: photos });
	await eventually(async () => (await page(`document.querySelector('.grid-area')?.dataset.items`)) === '1', 'the photo in the grid', 120000);
	const id = Number(await page(`document.querySelector('img.thumb[data-pos="0"]').dataset.id`));
	await call('/__invoke/set_edit', { id, edit: { crop: [0.05, 0.05, 0.95, 0.9], straighten: 4, effect: 'sepia' }, history: { past: [{}], future: [] } });

	await page(`document.querySelector('img.thumb[data-pos="0"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`);
	await eventually(async () => (await page(`document.querySelector('.viewer img.full.shown') !== null`)) === true, 'the photo shown', 60000);
	await eventually(async () => /edit-tone/.test(await page(`document.querySelector('.viewer .tone')?.getAttribute('style') ?? ''`)), 'the tone filter applies');
	assert.equal(await page(`document.querySelectorAll('#edit-tone feComponentTransfer').length`), 1);
	assert.equal(await page(`document.querySelector('.viewer .undo').disabled`), false, 'the stored history is loaded');
	await new Promise((r) => setTimeout(r, 800));
	screen('window-edit.png');

	// A tuning slider released: set_edit stores the value with the edit.
	await page(`document.querySelector('.viewer .tab[data-tab="tuning"]').click(), true`);
	await eventually(async () => (await page(`document.querySelector('.viewer [data-field="glow"] input') !== null`)) === true, 'the tuning tab');
	await page(`(() => { const i = document.querySelector('.viewer [data-field="glow"] input'); i.value = '0.4'; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
	await eventually(async () => (await call('/__invoke/media_info', { id })).edit?.glow === 0.4, 'glow saved');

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
