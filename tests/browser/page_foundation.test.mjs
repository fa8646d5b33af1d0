// The page's foundation in a browser tab against the real program in serve mode: the
// locale switch re-renders the texts (and survives a reload, through the back end),
// the menu bar works by mouse and by keys, the window controls reach the shell, the
// three skins apply (a screenshot of each goes to build/test-artifacts/), the date
// field commits only valid text, and the two fonts are served with their licences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, requireFromUi, serve, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');

const SKIN_CANVAS = { blue: 'rgb(255, 255, 255)', green: 'rgb(241, 240, 233)', dark: 'rgb(38, 50, 55)' };

test('menu bar, locale, skins, window controls and date field of the page', async (t) => {
	const dataDir = tempDir('kestil-page-');
	const profile = browserProfile();
	t.after(() => {
		rmSync(dataDir, { recursive: true, force: true });
	});

	const run = serve({ env: { ORMELA_LIB_DIR: join(dataDir, 'lib') } });
	t.after(() => stop(run));
	const { origin, token } = await run.ready;

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1200, height: 760 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const windowOps = [];
	const fontFiles = new Set();
	page.on('request', (r) => {
		const path = new URL(r.url()).pathname;
		if (path.startsWith('/__window/')) windowOps.push(path.slice('/__window/'.length));
		if (path.startsWith('/fonts/')) fontFiles.add(path.split('/')[2]);
	});

	const trigger = (id) => page.locator(`.menu-trigger[data-menu="${id}"]`);
	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });

	// Edit > Options opens the Options dialog; OK saves it.
	const settings = page.locator('.options-dialog');
	const openSettings = () => openOptions(page);
	const closeSettings = () => saveOptions(page);

	const popover = page.locator('.menu-popover');
	const focused = () => page.evaluate(() => {
		const el = document.activeElement;
		return el?.getAttribute('data-action') ?? (el?.getAttribute('data-menu') ? `trigger:${el.getAttribute('data-menu')}` : el?.tagName);
	});
	const rootState = () => page.evaluate(() => ({
		lang: document.documentElement.lang,
		skin: document.documentElement.getAttribute('data-skin'),
		effectsOff: document.documentElement.classList.contains('effects-disabled'),
		canvas: getComputedStyle(document.body).backgroundColor,
		scheme: getComputedStyle(document.documentElement).colorScheme
	}));

	await t.test('starts in Japanese with the blue skin', async () => {
		assert.deepEqual(await rootState(), { lang: 'ja', skin: 'blue', effectsOff: false, canvas: SKIN_CANVAS.blue, scheme: 'light' });
		assert.equal(await trigger('file').textContent(), 'ファイル(F)');
	});

	await t.test('serves the two font faces and their licences', async () => {
		const fonts = await page.evaluate(async () => {
			await document.fonts.ready;
			await document.fonts.load('700 13px "Kestil UI"', 'Kestil 書棚');
			await document.fonts.load('400 13px "Kestil UI"', 'Kestil 書棚');
			return {
				family: getComputedStyle(document.body).fontFamily,
				regular: document.fonts.check('400 13px "Kestil UI"', '書棚'),
				bold: document.fonts.check('700 13px "Kestil UI"', '書棚')
			};
		});
		assert.match(fonts.family, /^"Kestil UI"/);
		assert.ok(fonts.regular && fonts.bold, JSON.stringify(fonts));
		await eventually(() => fontFiles.has('noto-sans-jp') && fontFiles.has('line-seed-jp'), `both faces fetched: ${[...fontFiles]}`, 20000);
		// Each licence under its own font's copyright holder, as the font itself names it.
		for (const [licence, holder] of [['OFL-NotoSansJP.txt', /^\(c\) 2014-2021 Adobe \(http:\/\/www\.adobe\.com\/\)/], ['OFL.txt', /^© LY Corporation\n/]]) {
			const text = await page.evaluate(async (p) => (await fetch(p)).text(), `/fonts/${licence}`);
			assert.match(text, /SIL Open Font License/, licence);
			assert.match(text, holder, licence);
		}
		// The faces at their fixed addresses are fonts that hold the kana.
		for (const [file, family] of [['NotoSansJP-variable.woff2', 'fixed regular'], ['LINESeedJP-Bold.woff2', 'fixed bold']]) {
			const face = await page.evaluate(
				async ([url, name]) => {
					const res = await fetch(url);
					const magic = new TextDecoder().decode((await res.clone().arrayBuffer()).slice(0, 4));
					const f = new FontFace(name, await res.arrayBuffer());
					await f.load();
					document.fonts.add(f);
					return { status: res.status, magic, kana: document.fonts.check(`13px "${name}"`, 'あ') };
				},
				[`/fonts/${file}`, family]
			);
			assert.deepEqual(face, { status: 200, magic: 'wOF2', kana: true }, file);
		}
	});

	await t.test('the menu bar opens by mouse, checks the chosen order and returns the focus', async () => {
		await trigger('view').click();
		await popover.waitFor();
		assert.equal(await trigger('view').getAttribute('aria-expanded'), 'true');
		assert.equal(await popover.locator('[data-action="media-sort-date"]').getAttribute('aria-checked'), 'true');
		await popover.locator('[data-action="media-sort-filename"]').click();
		await popover.waitFor({ state: 'detached' });
		assert.equal(await focused(), 'trigger:view');
		// The back end saved the order; the record it returned is what the menu shows.
		await eventually(async () => {
			await trigger('view').click();
			const checked = await popover.locator('[data-action="media-sort-filename"]').getAttribute('aria-checked');
			await trigger('view').click();
			return checked === 'true';
		}, 'the filename order checked after the save', 20000);

		// With a menu open, the pointer moving to another trigger switches menus.
		await trigger('file').click();
		await trigger('help').hover();
		await page.locator('.menu-popover[data-menu="help"]').waitFor();
		// A press outside the bar closes it.
		await page.mouse.click(900, 500);
		await popover.waitFor({ state: 'detached' });
	});

	await t.test('the menu bar works by keys', async () => {
		await page.locator('.statusbar').click();
		await page.keyboard.press('Alt+f');
		await page.locator('.menu-popover[data-menu="file"]').waitFor();
		assert.equal(await focused(), 'folder-add');
		const steps = [];
		for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) {
			await page.keyboard.press(key);
			steps.push(await focused());
		}
		// Export and print are disabled with nothing selected; the separator is skipped; the
		// ends wrap.
		assert.deepEqual(steps, ['setup-wizard', 'exit-app', 'folder-add', 'exit-app']);
		await page.keyboard.press('ArrowRight');
		await page.locator('.menu-popover[data-menu="edit"]').waitFor();
		assert.equal(await focused(), 'options');
		await page.keyboard.press('Escape');
		await popover.waitFor({ state: 'detached' });
		assert.equal(await focused(), 'trigger:edit');
		await page.keyboard.press('ArrowRight');
		assert.equal(await focused(), 'trigger:view');
		await page.keyboard.press('ArrowUp');
		await page.locator('.menu-popover[data-menu="view"]').waitFor();
		// The viewer items at the end are disabled with the viewer closed.
		assert.equal(await focused(), 'media-sort-reverse', 'Up opens at the last enabled entry');
		await page.keyboard.press('Tab');
		await popover.waitFor({ state: 'detached' });
		await page.keyboard.press('Alt+h');
		await page.locator('.menu-popover[data-menu="help"]').waitFor();
		// From inside an open menu an access key switches to its menu.
		await page.keyboard.press('Alt+e');
		await page.locator('.menu-popover[data-menu="edit"]').waitFor();
		assert.equal(await focused(), 'options');
		await page.keyboard.press('Escape');
		await popover.waitFor({ state: 'detached' });
	});

	await t.test('switching the locale re-renders the texts and is kept by the back end', async () => {
		await openSettings();
		await page.locator('#locale-select').selectOption('en');
		await eventually(async () => (await rootState()).lang === 'en', 'the document language becomes en', 20000);
		assert.equal(await trigger('file').textContent(), 'File(F)');
		assert.equal(await settings.locator('#options-title').textContent(), 'Options');
		assert.equal(await page.locator('[data-control="close"]').getAttribute('aria-label'), 'Close');
		await closeSettings();
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await eventually(async () => (await trigger('file').textContent()) === 'File(F)', 'English after a reload', 20000);
		assert.equal((await rootState()).lang, 'en');
	});

	await t.test('without a folder picker (a browser tab) Add a folder opens the Folder Manager', async () => {
		await trigger('file').click();
		await page.locator('.menu-popover [data-action="folder-add"]').click();
		const manager = page.locator('.folder-manager');
		await manager.waitFor();
		await manager.locator('.tree-row').first().waitFor();
		await page.keyboard.press('Escape');
		await manager.waitFor({ state: 'detached' });
	});

	await t.test('the window controls reach the shell and report a failure', async () => {
		windowOps.length = 0;
		await page.locator('[data-control="minimize"]').click();
		await eventually(() => windowOps.includes('minimize'), 'minimize sent');
		assert.equal(await page.locator('.window-error').count(), 0);
		await page.route('**/__window/toggle_maximize', (route) => route.fulfill({ status: 422, body: 'no window' }));
		await page.locator('[data-control="maximize"]').click();
		await page.locator('.window-error', { hasText: 'Could not control the window.' }).waitFor();
		await page.unroute('**/__window/toggle_maximize');
		await page.locator('[data-control="minimize"]').click();
		await page.locator('.window-error').waitFor({ state: 'detached' });
		await page.locator('.drag-space').dblclick();
		await eventually(() => windowOps.filter((op) => op === 'toggle_maximize').length >= 2, `double press on the drag space toggles: ${windowOps}`);
		assert.ok(windowOps.includes('start_dragging'), windowOps.join(', '));
	});

	await t.test('the date field commits only valid text', async () => {
		const from = page.locator('.date-text').first();
		const dates = page.locator('.dates');
		await from.fill('2000-1-5');
		await from.press('Enter');
		assert.equal(await from.getAttribute('aria-invalid'), 'true');
		assert.equal(await dates.getAttribute('data-from'), '');
		assert.equal(await dates.getAttribute('data-changes'), '0');
		await from.fill('  2000 ');
		await from.press('Enter');
		assert.equal(await from.getAttribute('aria-invalid'), 'false');
		assert.equal(await dates.getAttribute('data-from'), '2000');
		assert.equal(await dates.getAttribute('data-changes'), '1');
		assert.equal(await page.locator('.date-picker').first().inputValue(), '2000-01-01');
		await from.press('Enter');
		assert.equal(await dates.getAttribute('data-changes'), '1', 'an unchanged text commits nothing');
	});

	await t.test('the three skins apply, and the effects switch', async () => {
		for (const skin of ['green', 'dark', 'blue']) {
			await openSettings();
			await page.locator('#skin-select').selectOption(skin);
			await closeSettings();
			await eventually(async () => (await rootState()).skin === skin, `skin ${skin} applied`, 20000);
			const state = await rootState();
			assert.equal(state.canvas, SKIN_CANVAS[skin], skin);
			assert.equal(state.scheme, skin === 'dark' ? 'dark' : 'light', skin);
			await trigger('view').click();
			await popover.waitFor();
			await page.screenshot({ path: artifactPath(`page-skin-${skin}.png`) });
			await page.keyboard.press('Escape');
			await popover.waitFor({ state: 'detached' });
		}
		await openSettings();
		await page.locator('[data-field="ui.effects"]').uncheck();
		await closeSettings();
		await eventually(async () => (await rootState()).effectsOff, 'effects-disabled set', 20000);
	});

	assert.deepEqual(pageErrors, []);
	await context.close();
	const end = await stop(run);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${run.output.stderr}`);
});
