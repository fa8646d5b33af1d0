// A new user's road in, in a browser tab against the real program in serve mode, on a
// fresh data directory and a home folder with generated photos and clips:
// - the setup wizard on the first start, its language switching the page live, the
//   folders chosen in the Folder Manager's draft mode (tree opened by clicks, a policy
//   for a folder and an exclusion below it), Finish starting the import, the import card
//   with its progress and latest file, then closing, and the grid filled without a reload;
// - the Options dialog: a control of every tab saved through set_app_options, a refused
//   save, the thumbnail cache, its keys (tab arrows, the Tab trap, Enter);
// - a second start: no wizard, the options kept, Folder > Manage folders adding a second
//   folder as "always" with an excluded subfolder, and the grid and watched list following;
// - every menu entry, table-driven: enabled and doing what it says, or disabled;
// - screenshots of the wizard, the Folder Manager, the import card and the Options dialog
//   in two skins, in Japanese and English (build/test-artifacts/), and File > Exit last.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, openOptions } from './harness.mjs';

const { freePort } = await import('../support/update_release.mjs');
const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);
const VERSION = JSON.parse(readFileSync(join(repo, 'ui', 'package.json'), 'utf8')).version;

// folder under the home folder -> [photos, clips]; every picture has its own colour, so
// none is an exact duplicate of another.
const TREE = {
	'Pictures/trip': [4, 0],
	'Pictures/trip/raw': [2, 0],
	'Pictures/clips': [0, 2],
	'Videos/holiday': [2, 0],
	'Videos/holiday/private': [1, 0]
};

async function makeHome(home) {
	let colour = 0;
	for (const [folder, [photos, clips]] of Object.entries(TREE)) {
		const dir = join(home, folder);
		mkdirSync(dir, { recursive: true });
		const name = folder.split('/').at(-1);
		for (let i = 0; i < photos; i++) {
			colour += 1;
			await run('convert', ['-size', i % 2 ? '48x64' : '64x48', `xc:hsl(${(colour * 37) % 360},70%,${35 + (colour % 4) * 10}%)`, join(dir, `${name}-${i}.jpg`)]);
		}
		for (let i = 0; i < clips; i++) {
			await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=1', '-vf', `hue=h=${i * 90}`, '-pix_fmt', 'yuv420p', '-y', join(dir, `${name}-clip-${i}.mp4`)]);
		}
	}
}

test('a new user sets up the library, its folders and options', { timeout: 420000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-setup-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const home = join(work, 'home');
	const pictures = join(home, 'Pictures');
	const holiday = join(home, 'Videos', 'holiday');
	await makeHome(home);
	mkdirSync(join(work, 'lib'));
	const env = {
		HOME: home,
		XDG_CONFIG_HOME: join(home, '.config'),
		ORMELA_TEST_ROOT: work,
		ORMELA_LIB_DIR: join(work, 'lib'),
		ORMELA_TEST_MEDIA_ROOT: home,
		// The updater's requests go to a local port nobody listens on: nothing leaves the machine.
		ORMELA_UPDATE_PORT: String(await freePort()),
		// No source for the tag model: the wizard says what preparing would then do.
		ORMELA_AUTO_TAG_MODEL_SOURCE: undefined,
		ORMELA_AUTO_TAG_MODEL_URL: undefined
	};

	let server = serve({ env });
	t.after(() => stop(server));
	let { origin, token } = await server.ready;
	const call = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const invoked = [];
	page.on('request', (r) => {
		const path = new URL(r.url()).pathname;
		if (path.startsWith('/__invoke/')) invoked.push(path.slice('/__invoke/'.length));
	});

	const gridArea = page.locator('.grid-area');
	const items = async () => Number(await gridArea.getAttribute('data-items'));
	const selected = async () => Number(await gridArea.getAttribute('data-selected'));
	const status = async () => (await page.locator('.statusbar').textContent()).trim();
	const trigger = (id) => page.locator(`.menu-trigger[data-menu="${id}"]`);
	const popover = page.locator('.menu-popover');
	const wizard = page.locator('.wizard');
	const manager = page.locator('.folder-manager');
	const card = page.locator('aside.panel');
	const row = (path) => manager.locator(`.tree-row[data-path="${path}"]`).first();
	const openRow = async (path) => {
		await row(path).locator('.disclosure').click();
		await eventually(async () => (await row(path).getAttribute('aria-expanded')) === 'true' && (await row(path).locator('.disclosure').textContent()).trim() === '▾', `${path} open`);
	};
	const choose = async (path, policy) => {
		await row(path).locator('.name').click();
		await manager.locator(`.choice[data-policy="${policy}"]`).click();
		assert.equal(await manager.locator(`.choice[data-policy="${policy}"]`).getAttribute('aria-checked'), 'true');
		assert.equal(await row(path).locator('.state').getAttribute('data-policy'), policy);
	};
	const menuItem = async (menu, action) => {
		await trigger(menu).click();
		await popover.waitFor();
		const item = popover.locator(`[data-action="${action}"]`);
		return item;
	};
	const runMenu = async (menu, action) => {
		const item = await menuItem(menu, action);
		assert.equal(await item.isDisabled(), false, `${menu} > ${action} enabled`);
		await item.click();
		await popover.waitFor({ state: 'detached' });
	};
	const startPage = async () => {
		await page.goto(`${origin}/?token=${token}`);
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	};

	await startPage();
	// Set once: a reload would lose it, so it shows that the grid fills without one.
	await page.evaluate(() => (window.__noReload = true));

	await t.test('the wizard appears on the first start and its language switches the page live', async () => {
		await wizard.waitFor();
		assert.equal(await page.locator('.shell').getAttribute('data-locale'), 'ja');
		assert.equal(await page.locator('#wizard-title').textContent(), '写真を見つける範囲を選びます');
		await page.screenshot({ path: artifactPath('setup-wizard-first-ja.png') });
		await page.locator('#setup-language').selectOption('en');
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === 'en', 'the page in English');
		assert.equal(await page.locator('#wizard-title').textContent(), 'Choose where to find photos');
		assert.equal(await trigger('file').textContent(), 'File(F)');
		// Without folders the import cannot start; saving without importing can.
		assert.equal(await wizard.locator('.primary').isDisabled(), true);
		assert.equal(await wizard.locator('.quiet').textContent(), 'Continue without importing');
		// Pictures and videos off: nothing to import, both finishing buttons disabled.
		await wizard.locator('[data-field="scan_photos"]').uncheck();
		await wizard.locator('[data-field="video"]').uncheck();
		await wizard.locator('.inline-error', { hasText: 'Choose at least one file type to import.' }).waitFor();
		assert.equal(await wizard.locator('.quiet').isDisabled(), true);
		await wizard.locator('[data-field="scan_photos"]').check();
		await wizard.locator('[data-field="video"]').check();
		assert.equal(await wizard.locator('.inline-error').count(), 0);
		// Automatic tags promise no download that will not happen: without a source, preparing stops.
		const tagsHint = (await wizard.locator('label', { has: page.locator('[data-field="auto_tag_on_first_scan"]') }).locator('small').textContent()).trim();
		assert.match(tagsHint, /^No model is installed and no source for it is set, so preparing will stop and say how to give one\. /);
		assert.doesNotMatch(tagsHint, /download|GB/);
	});

	await t.test('the folders are chosen in the Folder Manager by clicks, with a policy and an exclusion', async () => {
		await wizard.locator('.browse').click();
		await manager.waitFor();
		assert.equal(await manager.locator('h2').textContent(), 'Choose a folder to import');
		assert.equal(await manager.locator('.fast-index').count(), 0, 'no fast index in draft mode');
		await row(pictures).waitFor();
		assert.ok((await manager.locator('.tree-row').count()) >= 2, 'the start locations and the drives');
		await openRow(pictures);
		await openRow(join(pictures, 'trip'));
		await choose(pictures, 'always');
		// The child inherits "always" from its parent until it has its own entry.
		await row(join(pictures, 'trip', 'raw')).locator('.name').click();
		assert.equal(await manager.locator('.choice[data-policy="always"]').getAttribute('aria-checked'), 'true');
		await manager.locator('.inherited').waitFor();
		await choose(join(pictures, 'trip', 'raw'), 'excluded');
		assert.equal(await row(join(pictures, 'trip')).locator('.state').getAttribute('data-policy'), 'always');
		assert.deepEqual(await manager.locator('.monitor-list .path').allTextContents(), [pictures]);
		await page.screenshot({ path: artifactPath('setup-folder-manager-draft-en.png') });
		await manager.locator('.primary').click();
		await manager.waitFor({ state: 'detached' });
		await eventually(() => page.evaluate(() => document.activeElement?.classList.contains('browse')), 'the focus back on Choose folders…');
		assert.equal(await wizard.locator('.folder-path').textContent(), '1 folder will be included');
		assert.deepEqual(await wizard.locator('.root-list .path').allTextContents(), [pictures]);
		// Nothing is saved before Finish.
		assert.deepEqual(await call('folder_manager_settings'), []);
	});

	await t.test('Finish starts the scan; the import card shows progress and the latest file, then closes', async () => {
		await page.evaluate(() => {
			window.__cardSeen = { headings: [], files: [] };
			new MutationObserver(() => {
				const panel = document.querySelector('aside.panel');
				if (!panel) return;
				window.__cardSeen.headings.push(panel.getAttribute('data-heading'));
				const file = panel.querySelector('.filename')?.textContent ?? '';
				if (file.startsWith('Latest:')) window.__cardSeen.files.push(file);
			}).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
		});
		// The back end's reply to the import's start is held until the import has ended, as when a
		// small folder is done before the reply arrives.
		await page.route('**/__invoke/apply_folder_manager', async (route) => {
			const reply = await route.fetch();
			await eventually(async () => (await page.evaluate(() => window.__cardSeen.headings)).includes('import.complete'),
				'the import ended before its start was answered', 120000);
			await route.fulfill({ response: reply });
		});
		await wizard.locator('.primary').click();
		await wizard.waitFor({ state: 'detached', timeout: 150000 });
		await page.unroute('**/__invoke/apply_folder_manager');
		await card.waitFor({ timeout: 30000 });
		await eventually(async () => (await page.evaluate(() => window.__cardSeen.files.length)) > 0, 'a latest file on the card', 60000);
		await page.screenshot({ path: artifactPath('setup-import-card-en.png') });
		await eventually(async () => (await items()) === 6, 'the four photos and two clips in the grid', 120000);
		await card.waitFor({ state: 'detached', timeout: 30000 });
		// The import has ended: the status line no longer announces its start.
		assert.doesNotMatch(await status(), /Started importing/);
		const seen = await page.evaluate(() => window.__cardSeen);
		assert.ok(seen.headings.some((h) => h === 'import.progress' || h === 'import.progressTotal'), seen.headings.join(','));
		assert.ok(seen.headings.includes('import.complete'), seen.headings.join(','));
		assert.equal(await page.evaluate(() => window.__noReload), true, 'no reload');
		const { options } = await call('get_app_options');
		assert.deepEqual([options.setup_started, options.setup_completed, options.setup_pending_roots, options.locale], [true, true, [], 'en']);
		assert.deepEqual(await call('folder_manager_settings'), [
			{ path: pictures, policy: 'always' },
			{ path: join(pictures, 'trip', 'raw'), policy: 'excluded' }
		]);
	});

	await t.test('the Options dialog: its keys, a refused save, the cache, and a control of every tab saved', async () => {
		await openOptions(page);
		const dialog = page.locator('.options-dialog');
		const activeId = () => page.evaluate(() => document.activeElement?.id ?? document.activeElement?.className);
		// Tab arrows: the ends wrap; Home and End; the new tab takes the focus.
		await dialog.locator('#options-tab-0').click();
		await page.keyboard.press('ArrowLeft');
		assert.equal(await activeId(), 'options-tab-4');
		assert.equal(await dialog.locator('#options-panel').getAttribute('data-tab'), 'people');
		await page.keyboard.press('ArrowRight');
		assert.equal(await activeId(), 'options-tab-0');
		await page.keyboard.press('End');
		assert.equal(await activeId(), 'options-tab-4');
		await page.keyboard.press('Home');
		assert.equal(await activeId(), 'options-tab-0');
		// The Tab trap: from the last control to the first and back.
		await dialog.locator('.cancel').focus();
		await page.keyboard.press('Tab');
		assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('close')), true);
		await page.keyboard.press('Shift+Tab');
		assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('cancel')), true);

		// The cache is cleared at once; Cancel does not undo it.
		await dialog.locator('.cache-button').click();
		await dialog.locator('.cache-status', { hasText: /Rebuilding \d+ thumbnails in the background\./ }).waitFor({ timeout: 30000 });
		await dialog.locator('.cancel').click();
		await dialog.waitFor({ state: 'detached' });
		await eventually(
			() => page.evaluate(() => [...document.querySelectorAll('img.thumb')].every((img) => img.complete && img.naturalWidth > 0)),
			'the rebuilt thumbnails in the grid',
			60000
		);

		await openOptions(page);
		// General
		await dialog.locator('[data-field="ui.help_tags"]').uncheck();
		await dialog.locator('[data-field="ui.single_click_exit"]').check();
		await dialog.locator('#skin-select').selectOption('green');
		await dialog.locator('[data-field="update_policy"]').selectOption('manual');
		await dialog.locator('[data-field="detect_duplicates"]').uncheck();
		// Enter on a checkbox does not save.
		await dialog.locator('[data-field="detect_duplicates"]').press('Enter');
		assert.equal(await dialog.count(), 1);
		// File types
		await dialog.locator('#options-tab-1').click();
		await dialog.locator('[data-group="raw"]').uncheck();
		assert.equal(await dialog.locator('[data-format="dng"]').isChecked(), false);
		await dialog.locator('[data-format="gif"]').uncheck();
		await dialog.locator('[data-format="wmv"]').uncheck();
		await dialog.locator('[data-field="scan_photos"]').uncheck();
		assert.equal(await dialog.locator('[data-format="jpg"]').isDisabled(), true);
		assert.equal(await dialog.locator('[data-format="jpg"]').isChecked(), true);
		await dialog.locator('[data-field="scan_photos"]').check();
		// Print
		await dialog.locator('#options-tab-3').click();
		await dialog.locator('[data-size="0-w"]').fill('6.5');
		await dialog.locator('[data-field="printing.lanczos8"]').nth(1).check();
		await dialog.locator('[data-field="printing.full_resolution"]').nth(1).check();
		// People
		await dialog.locator('#options-tab-4').click();
		await dialog.locator('[data-field="face_detection_enabled"]').uncheck();
		assert.equal(await dialog.locator('[data-field="face_suggestions_enabled"]').isDisabled(), true);
		assert.equal(await dialog.locator('[data-field="face_group_threshold"]').isDisabled(), true);
		await dialog.locator('[data-field="search_tag_suggestions"]').uncheck();
		// Slideshow: a duration out of range is refused and nothing is kept.
		await dialog.locator('#options-tab-2').click();
		await dialog.locator('[data-field="slideshow.loop"]').uncheck();
		await dialog.locator('[data-field="slideshow.interval_seconds"]').fill('0');
		await dialog.locator('.ok').click();
		await dialog.locator('.save-error', { hasText: 'Slideshow duration must be between 1 and 3,600 seconds.' }).waitFor();
		assert.equal((await call('get_app_options')).options.ui.skin, 'blue');
		// Enter in a number box saves.
		await dialog.locator('[data-field="slideshow.interval_seconds"]').fill('12');
		await dialog.locator('[data-field="slideshow.interval_seconds"]').press('Enter');
		await dialog.waitFor({ state: 'detached', timeout: 20000 });
		await eventually(async () => (await page.evaluate(() => document.documentElement.dataset.skin)) === 'green', 'the green skin');

		const { options: o } = await call('get_app_options');
		assert.deepEqual(
			[o.ui.help_tags, o.ui.single_click_exit, o.ui.skin, o.update_policy, o.detect_duplicates],
			[false, true, 'green', 'manual', false]
		);
		assert.deepEqual([o.formats.raw, o.formats.dng, o.formats.gif, o.formats.wmv, o.scan_photos, o.formats.jpg], [false, false, false, false, true, true]);
		assert.deepEqual([o.slideshow.interval_seconds, o.slideshow.loop], [12, false]);
		assert.deepEqual([o.printing.sizes_cm[0], o.printing.lanczos8, o.printing.full_resolution], [[6.5, 8], true, true]);
		assert.deepEqual([o.face_detection_enabled, o.search_tag_suggestions], [false, false]);
		assert.ok(invoked.includes('set_app_options'));
	});

	await t.test('a second start: no wizard, the options kept', async () => {
		assert.equal((await stop(server)).code, 0);
		server = serve({ env });
		({ origin, token } = await server.ready);
		await startPage();
		await eventually(async () => (await items()) === 6, 'the library after the restart', 60000);
		await page.waitForTimeout(500);
		assert.equal(await wizard.count(), 0);
		assert.equal(await page.evaluate(() => document.documentElement.dataset.skin), 'green');
		await openOptions(page);
		const dialog = page.locator('.options-dialog');
		assert.equal(await dialog.locator('#skin-select').inputValue(), 'green');
		await dialog.locator('#options-tab-2').click();
		assert.equal(await dialog.locator('[data-field="slideshow.interval_seconds"]').inputValue(), '12');
		await dialog.locator('#options-tab-1').click();
		assert.equal(await dialog.locator('[data-group="raw"]').isChecked(), false);
		await page.keyboard.press('Escape');
		await dialog.waitFor({ state: 'detached' });
	});

	await t.test('Folder > Manage folders adds a second folder as "always" and excludes a subfolder', async () => {
		await runMenu('folder', 'folder-manage');
		await manager.waitFor();
		assert.equal(await manager.locator('h2').textContent(), 'Folder Manager');
		// The fast-index switch follows the back end's status (it is not pressed: that would ask
		// for an administrator's approval).
		await manager.locator('.fast-index').waitFor();
		const fast = await call('fast_index_status');
		await eventually(async () => (await manager.locator('.fast-button').isDisabled()) === !fast.available, 'the switch follows the status');
		assert.equal(await manager.locator('.fast-index h3 .state').textContent(), fast.enabled ? 'On' : 'Standard scanning');
		assert.doesNotMatch(await manager.innerText(), /is not available in this build/);
		const videos = join(home, 'Videos');
		await row(videos).waitFor();
		await openRow(videos);
		await openRow(holiday);
		await choose(holiday, 'always');
		await choose(join(holiday, 'private'), 'excluded');
		assert.deepEqual(await manager.locator('.monitor-list .path').allTextContents(), [pictures, holiday]);
		await page.screenshot({ path: artifactPath('setup-folder-manager-en.png') });
		await manager.locator('.primary').click();
		await manager.waitFor({ state: 'detached' });
		await eventually(async () => (await items()) === 8, 'the second folder in the grid, without its excluded subfolder', 120000);
		const settings = await call('folder_manager_settings');
		assert.deepEqual(settings.slice(-2), [{ path: holiday, policy: 'always' }, { path: join(holiday, 'private'), policy: 'excluded' }]);
		await runMenu('folder', 'folder-manage');
		await eventually(async () => (await manager.locator('.monitor-list .path').allTextContents()).length === 2, 'the watched list');
		assert.equal(await manager.locator('.settings-panel h3 .count').first().textContent(), '(2)');
		await manager.locator('.cancel').click();
		await manager.waitFor({ state: 'detached' });
	});

	await t.test('every menu entry is enabled and does what it says, or disabled', async () => {
		await page.mouse.click(5, 300);
		const count = await items();
		const close = async (locator, how) => {
			await how();
			await locator.waitFor({ state: 'detached' });
		};
		const checked = async (menu, action) => {
			const item = await menuItem(menu, action);
			const value = await item.getAttribute('aria-checked');
			await page.keyboard.press('Escape');
			await popover.waitFor({ state: 'detached' });
			return value;
		};
		// [menu, action, expected with a loaded library and nothing selected, what it does]
		const TABLE = [
			['file', 'folder-add', 'enabled', async () => {
				// A browser tab has no folder picker: the Folder Manager opens instead. (Test mode
				// answers an unqueued picker as cancelled, so the shell's refusal outside test mode
				// is played here; page_foundation meets the real one.)
				await manager.waitFor();
				await close(manager, () => manager.locator('.cancel').click());
				await page.unroute('**/__window/pick_folder');
			}],
			['file', 'setup-wizard', 'enabled', async () => {
				await wizard.waitFor();
				await close(wizard, () => wizard.locator('.later').click());
			}],
			['file', 'export', 'disabled (nothing selected)'],
			['file', 'print', 'disabled (no selected photo)'],
			['file', 'exit-app', 'enabled, run last'],
			['edit', 'multi-select-mode', 'enabled', async () => {
				assert.equal(await checked('edit', 'multi-select-mode'), 'true');
				await runMenu('edit', 'multi-select-mode');
			}],
			['edit', 'select-all', 'enabled', async () => assert.equal(await selected(), count)],
			['edit', 'escape', 'disabled (nothing selected), enabled once something is', async () => assert.equal(await selected(), 0)],
			['edit', 'select-current-folder', 'enabled', async () => {
				assert.ok((await selected()) > 0 && (await selected()) < count);
				await runMenu('edit', 'escape');
			}],
			['edit', 'invert-selection', 'enabled', async () => {
				assert.equal(await selected(), count);
				await runMenu('edit', 'escape');
			}],
			['edit', 'select-starred', 'enabled', async () => assert.equal(await selected(), 0)],
			['edit', 'remove-from-library', 'disabled (nothing selected)'],
			['edit', 'trash-original', 'disabled (nothing selected)'],
			['edit', 'undo', 'disabled (viewer closed)'],
			['edit', 'redo', 'disabled (viewer closed)'],
			['edit', 'options', 'enabled', async () => {
				await page.locator('.options-dialog').waitFor();
				await close(page.locator('.options-dialog'), () => page.locator('.options-dialog .cancel').click());
			}],
			['view', 'slideshow', 'enabled', async () => {
				const show = page.locator('.slideshow');
				await show.waitFor();
				await close(show, () => page.keyboard.press('Escape'));
			}],
			['view', 'view-library', 'disabled (viewer closed)'],
			['view', 'view-editor', 'disabled (nothing selected)'],
			['view', 'layout-justified', 'enabled', async () => assert.equal(await gridArea.getAttribute('data-layout'), 'justified')],
			['view', 'layout-grid', 'enabled', async () => assert.equal(await gridArea.getAttribute('data-layout'), 'grid')],
			['view', 'size-small-fixed', 'enabled', async () => assert.equal(await page.locator('.size input').inputValue(), '64')],
			['view', 'size-larger', 'enabled', async () => assert.equal(await page.locator('.size input').inputValue(), '80')],
			['view', 'size-smaller', 'enabled', async () => assert.equal(await page.locator('.size input').inputValue(), '64')],
			['view', 'size-standard-fixed', 'enabled', async () => assert.equal(await page.locator('.size input').inputValue(), '160')],
			...['filename', 'resolution', 'tags', 'none'].map((label) => ['view', `thumbnail-label-${label}`, label === 'none' ? 'enabled, checked' : 'enabled',
				async () => eventually(async () => (await checked('view', `thumbnail-label-${label}`)) === 'true', `caption ${label}`)]),
			...['filename', 'size', 'rating', 'added', 'date'].map((sort) => ['view', `media-sort-${sort}`, sort === 'date' ? 'enabled, checked' : 'enabled',
				async () => eventually(async () => (await checked('view', `media-sort-${sort}`)) === 'true', `sort ${sort}`)]),
			['view', 'media-sort-reverse', 'enabled', async () => {
				await eventually(async () => (await checked('view', 'media-sort-reverse')) === 'true', 'reversed');
				await runMenu('view', 'media-sort-reverse');
				await eventually(async () => (await checked('view', 'media-sort-reverse')) === 'false', 'not reversed');
			}],
			['view', 'viewer-tools', 'disabled (viewer closed)'],
			['view', 'edit-basic', 'disabled (viewer closed)'],
			['view', 'edit-tuning', 'disabled (viewer closed)'],
			['view', 'edit-effects', 'disabled (viewer closed)'],
			['view', 'viewer-info', 'disabled (viewer closed)'],
			['folder', 'folder-slideshow', 'enabled', async () => {
				const show = page.locator('.slideshow');
				await show.waitFor();
				await close(show, () => page.keyboard.press('Escape'));
			}],
			['folder', 'refresh-folder-thumbnails', 'enabled', async () => {
				await eventually(async () => /Marked thumbnail caches for refresh \(\d+ supported items?\)/.test(await status()), `the refresh's message: ${await status()}`);
				assert.ok(invoked.includes('refresh_folder_thumbnails'));
			}],
			['folder', 'open-saved-folder', 'enabled', async () => {
				await eventually(() => invoked.includes('open_folder_in_explorer'), 'the folder asked to open');
			}],
			['folder', 'folder-manage', 'enabled', async () => {
				await manager.waitFor();
				await close(manager, () => page.keyboard.press('Escape'));
			}],
			['image', 'auto-tags', 'disabled (no selected photo)'],
			['image', 'duplicate-review', 'enabled', async () => {
				const review = page.locator('[aria-labelledby="duplicate-review-title"]');
				await review.waitFor();
				await close(review, async () => {
					await eventually(() => review.locator('button.close').isEnabled(), 'the review can close');
					await review.locator('button.close').click();
				});
			}],
			['image', 'rotate-right', 'disabled (nothing selected)'],
			['image', 'rotate-left', 'disabled (nothing selected)'],
			['image', 'reset-edits', 'disabled (no edited photo selected)'],
			['image', 'star', 'disabled (nothing selected)'],
			['help', 'check-updates', 'enabled', async () => {
				await eventually(async () => (await status()).includes('Could not check for updates: Update manifest request failed: '), `the check's message: ${await status()}`);
				// The failure also shows in the update notice until it is dismissed.
				const notice = page.locator('.update-notice[data-phase="error"]');
				await notice.waitFor();
				await notice.locator('button').click();
				await notice.waitFor({ state: 'detached' });
			}],
			['help', 'shortcuts', 'enabled', async () => {
				const help = page.locator('.help-dialog[data-kind="help"]');
				await help.waitFor();
				assert.equal(await help.locator('h2').textContent(), 'Keyboard shortcuts');
				await close(help, () => page.keyboard.press('Escape'));
			}],
			['help', 'about', 'enabled', async () => {
				const about = page.locator('.help-dialog[data-kind="about"]');
				await about.waitFor();
				assert.match(await about.locator('.product').textContent(), new RegExp(`^Kestil\u3000Version ${VERSION.replace(/\./g, '\\.')}$`));
				await page.screenshot({ path: artifactPath('help-about-en.png') });
				await close(about, () => about.locator('button').click());
			}]
		];

		// The table names every entry of the menus, and only those.
		const entries = [];
		for (const menu of ['file', 'edit', 'view', 'folder', 'image', 'help']) {
			await trigger(menu).click();
			await popover.waitFor();
			for (const [action, disabled] of await popover.locator('[data-action]').evaluateAll((els) => els.map((e) => [e.dataset.action, e.disabled]))) {
				entries.push([menu, action, disabled]);
			}
			await page.keyboard.press('Escape');
			await popover.waitFor({ state: 'detached' });
		}
		assert.deepEqual(entries.map(([m, a]) => `${m}:${a}`).sort(), TABLE.map(([m, a]) => `${m}:${a}`).sort());
		for (const [menu, action, expected] of TABLE) {
			const disabled = entries.find(([m, a]) => m === menu && a === action)[2];
			assert.equal(disabled, !expected.startsWith('enabled'), `${menu} > ${action}: ${expected}`);
		}
		// Then every enabled entry does what it says (the escape entry once something is selected).
		for (const [menu, action, expected, effect] of TABLE) {
			if (!effect) continue;
			if (action === 'escape') await runMenu('edit', 'select-all');
			if (action === 'folder-add') {
				await page.route('**/__window/pick_folder', (route) =>
					route.fulfill({ status: 422, contentType: 'text/plain', body: 'the folder picker needs the desktop window; it is not available when serving to a browser' }));
			}
			await runMenu(menu, action);
			await effect();
		}
		assert.deepEqual(pageErrors, []);
	});

	await t.test('the wizard, the Folder Manager, the import card and the Options dialog in two skins and both languages', async () => {
		for (const [skin, locale] of [['blue', 'ja'], ['dark', 'ja'], ['blue', 'en'], ['dark', 'en']]) {
			const { options } = await call('get_app_options');
			await call('set_app_options', { options: { ...options, locale, ui: { ...options.ui, skin, help_tags: true } }, deferRescan: true });
			await startPage();
			assert.equal(await page.evaluate(() => document.documentElement.dataset.skin), skin);
			assert.equal(await page.locator('.shell').getAttribute('data-locale'), locale);
			const name = (view) => artifactPath(`setup-${view}-${skin}-${locale}.png`);

			await runMenu('file', 'setup-wizard');
			await wizard.waitFor();
			await wizard.locator('.disclosure').click();
			await page.screenshot({ path: name('wizard') });
			await wizard.locator('.browse').click();
			await row(pictures).waitFor();
			await openRow(pictures);
			await row(join(pictures, 'trip')).locator('.name').click();
			await page.screenshot({ path: name('folder-manager') });
			await manager.locator('.cancel').click();
			await manager.waitFor({ state: 'detached' });
			await wizard.locator('.later').click();
			await wizard.waitFor({ state: 'detached' });

			// A paused import keeps the card up.
			await call('set_import_paused', { paused: true });
			await card.waitFor();
			await eventually(async () => (await card.getAttribute('data-heading')) === 'page.pause.importPaused', 'the import paused');
			await page.screenshot({ path: name('import-card') });
			await card.locator('.toggle-import').click();
			await card.waitFor({ state: 'detached', timeout: 20000 });

			await openOptions(page);
			await page.screenshot({ path: name('options') });
			await page.locator('.options-dialog #options-tab-1').click();
			await page.screenshot({ path: name('options-formats') });
			await page.keyboard.press('Escape');
			await page.locator('.options-dialog').waitFor({ state: 'detached' });
		}
		assert.deepEqual(pageErrors, []);
	});

	await t.test('File > Exit ends the program in order', async () => {
		await runMenu('file', 'exit-app');
		const end = await server.exited;
		assert.equal(end.code, 0, server.output.stderr);
	});
});
