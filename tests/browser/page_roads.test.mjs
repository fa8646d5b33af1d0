// The page as a new user meets it, in a browser tab against the real program in serve mode,
// in Japanese and English, over a generated library (four photos, a pair of identical
// photos, a clip):
// - a failed write (star, a folder that is gone) says why in the status line, and the line
//   follows a change of language;
// - alerts and the notices of background work stay above the viewer;
// - the video-thumbnail notice pauses and resumes the thumbnails by itself;
// - Restart and update waits for an export and a picture tool, and saves the viewer's edit
//   first; the slideshow, the automatic tags view and the print preview wait for that save
//   too, and a failed one keeps them closed with the same words;
// - export, without a desktop folder picker, chooses its folder in the page's own tree, and
//   no remove dialog opens while it runs;
// - Escape still closes the Options dialog after Clear cache and the duplicate review after
//   an action;
// - a failed reload in a new sort order says so;
// - File > Exit says the program has ended and the tab stops asking it anything.
// Screenshots go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

const PHOTOS = ['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg'];

async function makeLibrary(root) {
	const trip = join(root, 'trip');
	const twins = join(root, 'twins');
	const clips = join(root, 'clips');
	for (const d of [trip, twins, clips]) mkdirSync(d, { recursive: true });
	for (const [i, name] of PHOTOS.entries()) {
		await run('convert', ['-size', '640x480', `gradient:hsl(${i * 80},80%,60%)-hsl(${i * 80 + 40},80%,30%)`, join(trip, name)]);
		await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2023:06:15 10:0${i}:00`, join(trip, name)]);
	}
	await run('convert', ['-size', '320x240', 'plasma:fractal', '-seed', '7', join(twins, 'a.jpg')]);
	copyFileSync(join(twins, 'a.jpg'), join(twins, 'b.jpg'));
	await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', join(clips, 'c1.mp4')]);
}

test('the page as a new user meets it: feedback, roads that end somewhere, focus and guards', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-roads-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	await makeLibrary(root);
	mkdirSync(join(work, 'lib'));

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media
		}
	});
	t.after(() => stop(server));
	const { origin, token } = await server.ready;
	const invoke = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const sent = [];
	page.on('request', (r) => sent.push(new URL(r.url()).pathname));

	const items = async () => Number(await page.locator('.grid-area').getAttribute('data-items'));
	const status = async () => (await page.locator('.statusbar').textContent()).trim();
	const viewerEl = page.locator('.viewer');
	const panel = page.locator('.viewer .tools');
	const notices = page.locator('.notices');
	const shot = (name) => page.screenshot({ path: artifactPath(`page-roads-${name}.png`) });
	const menu = async (id, action) => {
		await page.locator(`.menu-trigger[data-menu="${id}"]`).click();
		await page.locator(`.menu-popover [data-action="${action}"]`).click();
	};
	const setLocale = async (locale) => {
		if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};
	// The element painted at the centre of each element the locator finds is that element or inside it.
	const onTop = (locator) =>
		locator.evaluateAll((els) =>
			els.map((el) => {
				const b = el.getBoundingClientRect();
				const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
				return el.contains(hit) ? 'on top' : `under ${hit?.tagName}.${hit?.className}`;
			})
		);
	// A range input moved as a user drags it: input events, then the release's change.
	const slide = (locator, value) =>
		locator.evaluate((input, value) => {
			input.value = String(value);
			input.dispatchEvent(new Event('input', { bubbles: true }));
			input.dispatchEvent(new Event('change', { bubbles: true }));
		}, value);

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
	await page.locator('.empty-library button').click();
	// The twins are one item in the grid: four photos, one twin, the clip.
	await eventually(async () => (await items()) === 6, 'the library in the grid', 120000);
	const order = await page.locator('img.thumb').evaluateAll((imgs) => imgs.sort((a, b) => a.dataset.pos - b.dataset.pos).map((i) => Number(i.dataset.id)));
	const names = new Map();
	for (const id of order) names.set((await invoke('media_info', { id })).filename, id);
	const thumb = (name) => page.locator(`img.thumb[data-id="${names.get(name)}"]`);
	const openViewerOn = async (name) => {
		await thumb(name).dblclick();
		await viewerEl.waitFor();
		await eventually(async () => Number(await viewerEl.getAttribute('data-id')) === names.get(name), `the viewer on ${name}`);
		await eventually(async () => (await panel.getAttribute('inert')) === null, 'the edit panel is live');
	};
	const closeViewer = async () => {
		await page.keyboard.press('Escape');
		await viewerEl.waitFor({ state: 'detached' });
	};

	await t.test('a failed write says why in the status line, in the language of the moment', async () => {
		await thumb('p1.jpg').click();
		await page.route('**/__invoke/set_star', (route) => route.fulfill({ status: 422, contentType: 'text/plain', body: 'database is locked' }));
		await page.locator('.tray .star-button').click();
		await eventually(async () => (await status()).endsWith('お気に入りを変更できませんでした: database is locked'), 'the star failure in Japanese');
		assert.equal((await invoke('media_info', { id: names.get('p1.jpg') })).rating ?? 0, 0);
		await page.unroute('**/__invoke/set_star');
		await shot('write-failed-ja');
		await setLocale('en');
		assert.ok((await status()).endsWith('Could not change the star: database is locked'), await status());
		await shot('write-failed-en');

		// A folder that is gone by the time it is added: the back end's refusal, in the page's words.
		assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [join(media, 'gone')] })).status, 200);
		await menu('file', 'folder-add');
		await eventually(async () => /Could not add the folder: .*folder does not exist/.test(await status()), 'the refused folder in the status line');
		await setLocale('ja');
		assert.match(await status(), /フォルダを追加できませんでした: .*folder does not exist/);
	});

	await t.test('alerts and the notices of background work stay above the viewer', async () => {
		await openViewerOn('p2.jpg');
		// Properties has no file manager to ask in serve mode: its failure is a real one.
		await page.locator('.viewer .stage').click({ button: 'right' });
		await page.locator('.context-menu [data-action="properties"]').click();
		const alert = page.locator('.media-error');
		await alert.waitFor();
		assert.match(await alert.textContent(), /プロパティを開けませんでした/);
		await invoke('set_thumbnail_paused', { paused: true });
		await notices.locator('.video-notice').waitFor();
		await notices.locator('.panel').waitFor();
		assert.deepEqual(await onTop(page.locator('.media-error, .notices > .video-notice, .notices > .panel')), ['on top', 'on top', 'on top']);
		await shot('viewer-notices-ja');
		await alert.locator('button').click();
		await alert.waitFor({ state: 'detached' });
	});

	await t.test('the video-thumbnail notice pauses and resumes the thumbnails by itself', async () => {
		// The import card closed, the video notice still offers the thumbnails' button.
		await notices.locator('.panel .close').click();
		const video = notices.locator('.video-notice');
		const button = video.locator('button.toggle-thumbnails');
		assert.equal((await button.textContent()).trim(), 'サムネイル作成を再開');
		await button.click();
		await eventually(async () => (await page.locator('.shell').getAttribute('data-thumbnail-phase')) === 'running', 'the thumbnails resumed');
		assert.equal((await invoke('worker_pause_status')).thumbnails.phase, 'running');
		await invoke('set_thumbnail_paused', { paused: true });
		await setLocale('en');
		await eventually(async () => (await button.textContent()).trim() === 'Resume thumbnails', 'the button in English');
		await shot('video-notice-en');
		await button.click();
		await eventually(async () => (await page.locator('.shell').getAttribute('data-thumbnail-phase')) === 'running', 'resumed again');
		await closeViewer();
	});

	// An update that is ready to install, as the updater would report it.
	const READY = { phase: 'ready', currentVersion: '1.1.3', version: '9.9.9', notes: null, downloadedBytes: 10, totalBytes: 10, error: null };
	const restart = page.locator('.update-notice button.primary');
	const failSaves = () => page.route('**/__invoke/set_edit', (route) => route.fulfill({ status: 422, contentType: 'text/plain', body: 'disk full' }));

	await t.test('Restart and update waits for a picture tool and saves the viewer’s edit first', async () => {
		await page.route('**/__invoke/update_status', (route) => route.fulfill({ contentType: 'application/json; charset=utf-8', body: JSON.stringify(READY) }));
		await page.route('**/__invoke/prepare_update_install', (route) => route.fulfill({ status: 500, body: 'not in this test' }));
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await restart.waitFor();
		assert.equal(await restart.isDisabled(), false);
		await openViewerOn('p2.jpg');
		await panel.locator('button.crop').click();
		await page.locator('.viewer .frame.cropping').waitFor();
		assert.equal(await restart.isDisabled(), true, 'no restart while the crop tool is open');
		await page.keyboard.press('Escape');
		await page.locator('.viewer .frame.cropping').waitFor({ state: 'detached' });
		assert.equal(await restart.isDisabled(), false);

		await failSaves();
		await panel.locator('.tab[data-tab="tuning"]').click();
		await slide(panel.locator('[data-field="saturation"] input'), 0.4);
		await page.locator('.viewer .save-error').waitFor();
		sent.length = 0;
		await restart.click();
		await eventually(async () => (await page.locator('.viewer .selection-tray .message').textContent()).trim() === 'Could not save edits: disk full', 'the failed save in the tray’s line');
		assert.ok(!sent.includes('/__invoke/prepare_update_install'), 'no install was asked for');
		assert.equal(await page.locator('.update-notice').getAttribute('data-phase'), 'ready');
		await shot('restart-failed-save-en');
	});

	await t.test('the slideshow, the automatic tags view and the print preview wait for the viewer’s save', async () => {
		const line = page.locator('.viewer .selection-tray .message');
		for (const [menuId, action, view] of [['view', 'slideshow', '.slideshow'], ['image', 'auto-tags', '[aria-labelledby="auto-tags-title"]'], ['file', 'print', '.print-preview']]) {
			await menu(menuId, action);
			await eventually(async () => (await line.textContent()).trim() === 'Could not save edits: disk full', `${action}: the failed save`);
			assert.equal(await page.locator(view).count(), 0, `${action} stays closed`);
		}
		// Saved again, the viewer lets them open.
		await page.unroute('**/__invoke/set_edit');
		await slide(panel.locator('[data-field="saturation"] input'), 0.5);
		await page.locator('.viewer .save-error').waitFor({ state: 'detached' });
		await menu('view', 'slideshow');
		await page.locator('.slideshow').waitFor();
		await page.keyboard.press('Escape');
		await page.locator('.slideshow').waitFor({ state: 'detached' });
		await closeViewer();
	});

	await t.test('export without a desktop folder picker chooses its folder in the page’s own tree; no removal meanwhile', async () => {
		await page.route('**/__window/pick_folder', (route) =>
			route.fulfill({ status: 422, contentType: 'text/plain', body: 'the folder picker needs the desktop window; it is not available when serving to a browser' }));
		const chooser = page.locator('.folder-choice');
		const openTo = async (dir) => {
			await chooser.locator('.tree-row[data-path="/"]').waitFor();
			let at = '';
			for (const part of dir.split('/').filter(Boolean)) {
				const parent = at === '' ? '/' : at;
				at += `/${part}`;
				const row = chooser.locator(`.tree-row[data-path="${parent}"]`);
				if ((await row.getAttribute('aria-expanded')) !== 'true') await row.locator('.disclosure').click();
				await chooser.locator(`.tree-row[data-path="${at}"]`).waitFor();
			}
			await chooser.locator(`.tree-row[data-path="${at}"] .name`).click();
		};
		const exportTo = async (locale, photo, title, done) => {
			await setLocale(locale);
			const out = join(work, `out-${locale}`);
			mkdirSync(out);
			await thumb(photo).click();
			await page.locator('.tray button.export').click();
			await page.locator('.export-dialog').waitFor();
			await page.locator('.export-dialog button.choose-folder').first().click();
			await chooser.waitFor();
			assert.equal((await chooser.locator('h2').textContent()).trim(), title);
			assert.equal(await restart.isDisabled(), true, 'no restart while an export runs');
			assert.doesNotMatch(await status(), /folder picker/, 'no English refusal in the status line');
			// Cancelled, the export dialog stays with its choices.
			await chooser.locator('button.cancel').click();
			await chooser.waitFor({ state: 'detached' });
			await page.locator('.export-dialog').waitFor();
			await page.locator('.export-dialog button.choose-folder').first().click();
			await openTo(out);
			await shot(`export-folder-${locale}`);
			// Held at the back end's door, the export runs with its dialog closed: no removal opens.
			let release;
			const held = new Promise((r) => (release = r));
			await page.route('**/__invoke/export', async (route) => {
				await held;
				await route.continue();
			});
			await chooser.locator('button.primary').click();
			await page.locator('.export-dialog').waitFor({ state: 'detached' });
			await page.keyboard.press('Delete');
			await page.locator('.tray button.remove').click();
			await page.waitForTimeout(300);
			assert.equal(await page.locator('.remove-dialog').count(), 0, 'no remove dialog while exporting');
			release();
			await eventually(async () => (await status()).includes(done), `${locale}: the export done`, 30000);
			await page.unroute('**/__invoke/export');
			assert.deepEqual(readdirSync(out), [photo]);
		};
		await exportTo('ja', 'p3.jpg', '書き出し先のフォルダ', '書き出し完了');
		await exportTo('en', 'p4.jpg', 'Export folder', 'Export complete');
		await page.unroute('**/__window/pick_folder');
	});

	await t.test('Escape closes the Options dialog after Clear cache, and the duplicate review after an action', async () => {
		await openOptions(page);
		const options = page.locator('.options-dialog');
		await options.locator('.cache-button').click();
		// Busy while the cache is marked: Escape waits for that to end.
		await eventually(async () => !(await options.locator('.cache-button').isDisabled()), 'the cache cleared');
		await eventually(async () => page.evaluate(() => document.activeElement !== document.body && !!document.activeElement?.closest('.options-dialog')), 'the focus in the Options dialog');
		await page.keyboard.press('Escape');
		await options.waitFor({ state: 'detached' });

		await menu('image', 'duplicate-review');
		const review = page.locator('[aria-labelledby="duplicate-review-title"]');
		await review.locator('.start-panel button.primary').click();
		await review.locator('.list').waitFor({ timeout: 60000 });
		await review.locator('.toolbar button.primary').click();
		await review.locator('.context-menu [role="menuitem"]').first().click();
		await review.locator('#duplicate-confirm-title').waitFor();
		await review.locator('.confirm button.danger').click();
		await review.locator('.empty').waitFor({ timeout: 60000 });
		await eventually(async () => page.evaluate(() => document.activeElement !== document.body && !!document.activeElement?.closest('[aria-labelledby="duplicate-review-title"]')), 'the focus in the review');
		await page.keyboard.press('Escape');
		await review.waitFor({ state: 'detached' });
	});

	await t.test('a failed reload in a new sort order says so', async () => {
		await page.route('**/__invoke/grid', (route) => route.fulfill({ status: 422, contentType: 'text/plain', body: 'the library is busy' }));
		await page.locator('.sort-select').selectOption('filename');
		await eventually(async () => (await status()).endsWith('Could not refresh the sort order: the library is busy'), 'the sort reload failure');
		await page.unroute('**/__invoke/grid');
		await page.locator('.sort-select').selectOption('taken_at');
		await eventually(async () => !(await status()).includes('Could not'), 'the order back');
	});

	await t.test('File > Exit says the program has ended, and the tab stops asking it anything', async () => {
		await setLocale('ja');
		await menu('file', 'exit-app');
		const dialog = page.locator('[aria-labelledby="shutdown-title"]');
		await eventually(async () => (await dialog.locator('h2').textContent().catch(() => '')) === 'Kestilを終了しました', 'the end of the program', 60000);
		assert.match(await dialog.textContent(), /このタブは閉じてかまいません。/);
		assert.equal(await dialog.locator('.spinner').count(), 0);
		await shot('ended-ja');
		await server.exited;
		sent.length = 0;
		await page.waitForTimeout(5000);
		assert.deepEqual(sent, [], 'nothing asked after the end');
		assert.deepEqual(pageErrors, []);
	});
});
