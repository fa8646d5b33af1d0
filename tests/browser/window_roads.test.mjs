// The real window under Xvfb, as a new user meets it, in Japanese and English:
// - the import card and the video-thumbnail notice (with its own pause button) are painted
//   above the viewer in WebKitGTK too;
// - the focus stays in the Options dialog after Clear cache, so Escape still closes it;
// - export chooses its folder in the desktop's picker (its answer queued, test mode only),
//   not in the page's own tree, and the file lands there;
// - File > Exit ends the program in order.
// Screenshots of the screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, openWindow, repo, shellCall, stop } from '../support/program.mjs';
import { artifactPath, completeSetup, windowPage } from './harness.mjs';

const run = promisify(execFile);
const token = 'window-roads-token-0123456789';

test('the page’s roads in the window', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)', timeout: 240000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'window-roads-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const photos = join(work, 'media', 'photos');
	const out = join(work, 'out');
	mkdirSync(photos, { recursive: true });
	mkdirSync(out);
	mkdirSync(join(work, 'lib'));
	for (const [i, name] of ['a.jpg', 'b.jpg'].entries()) await run('convert', ['-size', '800x600', `gradient:hsl(${i * 120},70%,60%)-hsl(${i * 120 + 40},70%,30%)`, join(photos, name)]);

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
	const click = (selector) => page(`document.querySelector(${JSON.stringify(selector)}).click(), true`);
	const exists = (selector) => page(`document.querySelector(${JSON.stringify(selector)}) !== null`);
	const screen = (name) => {
		const imported = spawnSync('import', ['-window', 'root', artifactPath(name)], { encoding: 'utf8' });
		assert.equal(imported.status, 0, imported.stderr);
	};
	const menu = async (id, action) => {
		await click(`.menu-trigger[data-menu="${id}"]`);
		await eventually(() => exists(`.menu-popover [data-action="${action}"]`), `the ${id} menu`);
		await click(`.menu-popover [data-action="${action}"]`);
	};
	const setLocale = async (locale) => {
		await menu('edit', 'options');
		await eventually(() => exists('#locale-select'), 'the Options dialog');
		await page(`(() => { const s = document.querySelector('#locale-select'); s.value = ${JSON.stringify(locale)}; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
		await click('.options-dialog .ok');
		await eventually(async () => (await page(`document.querySelector('.shell').dataset.locale`)) === locale, `locale ${locale}`);
		await eventually(async () => !(await exists('.options-dialog')), 'the Options dialog closed');
	};

	const started = () => eventually(() => exists('[data-startup="ready"]'), 'the page started', 60000);
	await started();
	await completeSetup(origin, token);
	await page(`location.reload(), true`);
	await new Promise((r) => setTimeout(r, 500));
	await started();
	await call('/__invoke/add_folder', { path: photos });
	await eventually(async () => (await page(`document.querySelector('.grid-area')?.dataset.items`)) === '2', 'the photos in the grid', 120000);

	await t.test('notices above the viewer', async () => {
		for (const locale of ['ja', 'en']) {
			await setLocale(locale);
			// The grid fetched after the options' save closes a viewer opened before it answered:
			// open it again as a user would.
			await eventually(async () => {
				if (!(await exists('.viewer'))) await page(`document.querySelector('img.thumb[data-pos="0"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`);
				await new Promise((r) => setTimeout(r, 300));
				return exists('.viewer');
			}, `${locale}: the viewer open`);
			await eventually(() => exists('.viewer img.full.shown'), `${locale}: the photo shown`, 60000);
			await call('/__invoke/set_thumbnail_paused', { paused: true });
			await eventually(() => exists('.notices .video-notice button.toggle-thumbnails'), 'the video notice with its button');
			const onTop = await page(`[...document.querySelectorAll('.notices > .video-notice, .notices > .panel')].map((el) => { const b = el.getBoundingClientRect(); return el.contains(document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2)); })`);
			assert.deepEqual(onTop, [true, true]);
			await new Promise((r) => setTimeout(r, 500));
			screen(`window-roads-viewer-notices-${locale}.png`);
			await click('.notices .video-notice button.toggle-thumbnails');
			await eventually(async () => (await call('/__invoke/worker_pause_status')).thumbnails.phase === 'running', 'resumed from the notice');
			await click('.viewer .back');
			await eventually(async () => !(await exists('.viewer')), 'the viewer closed');
		}
	});

	await t.test('Escape closes the Options dialog after Clear cache', async () => {
		await menu('edit', 'options');
		await eventually(() => exists('.options-dialog .cache-button'), 'the Options dialog');
		await click('.options-dialog .cache-button');
		await eventually(async () => (await page(`document.querySelector('.options-dialog .cache-button').disabled`)) === false, 'the cache cleared');
		await eventually(() => page(`!!document.activeElement?.closest('.options-dialog')`), 'the focus in the dialog');
		await page(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })), true`);
		await eventually(async () => !(await exists('.options-dialog')), 'the dialog closed');
	});

	await t.test('export chooses its folder in the desktop’s picker', async () => {
		await call('/__test/folder-answers', { answers: [out] });
		await click('img.thumb[data-pos="1"]');
		await eventually(async () => (await page(`document.querySelector('.grid-area').dataset.selected`)) === '1', 'one selected');
		await click('.tray button.export');
		await eventually(() => exists('.export-dialog button.choose-folder'), 'the export dialog');
		await click('.export-dialog button.choose-folder');
		await eventually(async () => /Export complete/.test(await page(`document.querySelector('.statusbar').textContent`)), 'the export done', 60000);
		assert.equal(await exists('.folder-choice'), false, 'no tree where the desktop has a picker');
		assert.equal(readdirSync(out).length, 1);
		screen('window-roads-exported-en.png');
	});

	await t.test('File > Exit ends the program in order', async () => {
		await menu('file', 'exit-app');
		const end = await app.exited;
		assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${app.output.stderr}`);
	});
});
