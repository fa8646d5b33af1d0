// The real window under Xvfb, as a new user meets it, in Japanese and English:
// - saving the options over the viewer keeps the viewer on its photo, and the photo edited
//   there shows its new thumbnail when the viewer closes;
// - the import card and the video-thumbnail notice (with its own pause button) are painted
//   above the viewer in WebKitGTK too;
// - after the print preview, the duplicate review, the Folder Manager, visual search and the
//   setup wizard close, the focus is back on what opened them (or on the grid), so the
//   library's keys, typed on the X display, work at once; the setup wizard opened from the
//   File menu keeps the focus it takes;
// - a menu title's tooltip, which the window draws itself, is not drawn over its open menu
//   (read from the screen's pixels under a real pointer);
// - the focus stays in the Options dialog after Clear cache, so Escape still closes it;
// - export chooses its folder in the desktop's picker (its answer queued, test mode only),
//   not in the page's own tree, and the file lands there;
// - a photo the face run cannot analyse is a calm count in the People section, its file listed on
//   request, and a check for updates that fails says so in the page's language;
// - File > Exit ends the program in order.
// Screenshots of the screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, openWindow, repo, shellCall, stop } from '../support/program.mjs';
import { artifactPath, completeSetup, windowPage } from './harness.mjs';
import { freePort } from '../support/update_release.mjs';

const run = promisify(execFile);
const token = 'window-roads-token-0123456789';

test('the page’s roads in the window', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)', timeout: 240000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'window-roads-'));
	// The program ends before its folder goes, so that nothing writes into it meanwhile.
	let app = null;
	t.after(async () => {
		if (app) await stop(app);
		rmSync(work, { recursive: true, force: true });
	});
	const photos = join(work, 'media', 'photos');
	const out = join(work, 'out');
	mkdirSync(photos, { recursive: true });
	mkdirSync(out);
	mkdirSync(join(work, 'lib'));
	for (const [i, name] of ['a.jpg', 'b.jpg'].entries()) await run('convert', ['-size', '800x600', `gradient:hsl(${i * 120},70%,60%)-hsl(${i * 120 + 40},70%,30%)`, join(photos, name)]);

	// The stand-in face models (a red disc is a face), so that face runs happen.
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	app = openWindow({
		token,
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: join(work, 'media'),
			ORMELA_FACE_ASSETS_DIR: models,
			// Nobody listens there: a check for updates fails to connect.
			ORMELA_UPDATE_PORT: String(await freePort())
		}
	});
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

	await t.test('saving the options keeps the viewer on its photo', async () => {
		await page(`document.querySelector('img.thumb[data-pos="1"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`);
		await eventually(() => exists('.viewer img.full.shown'), 'the photo shown', 60000);
		const id = Number(await page(`document.querySelector('.viewer').dataset.id`));
		const tile = () => page(`document.querySelector('img.thumb[data-id="${id}"]').getAttribute('src')`);
		const before = await tile();
		// An edit in the viewer: its tile is drawn again when the viewer closes.
		await click('.viewer .tab[data-tab="tuning"]');
		await eventually(() => exists('.viewer [data-field="glow"] input'), 'the tuning tab');
		await page(`(() => { const i = document.querySelector('.viewer [data-field="glow"] input'); i.value = '0.3'; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
		await eventually(async () => (await call('/__invoke/media_info', { id })).edit?.glow === 0.3, 'glow saved');
		await setLocale('en');
		// The grid was fetched again after the save: the viewer is still on the same photo.
		await new Promise((r) => setTimeout(r, 1000));
		assert.equal(await exists('.viewer'), true, 'the viewer stays open');
		assert.equal(Number(await page(`document.querySelector('.viewer').dataset.id`)), id);
		screen('window-roads-options-over-viewer-en.png');
		await click('.viewer .back');
		await eventually(async () => !(await exists('.viewer')), 'the viewer closed');
		await eventually(async () => (await tile()) !== before, 'the edited photo’s tile drawn again');
	});

	await t.test('the focus comes back after each view, and the keys work at once', async () => {
		// Keys typed on the display, to the window that has the keyboard.
		const key = (k) => assert.equal(spawnSync('xdotool', ['key', k], { encoding: 'utf8' }).status, 0, `xdotool key ${k}`);
		const focus = () =>
			page(`(() => { const a = document.activeElement; if (a?.closest('.wizard')) return 'wizard'; if (a?.classList.contains('menu-trigger')) return 'trigger:' + a.dataset.menu; if (a?.classList.contains('scroller')) return 'grid'; if (a?.classList.contains('semantic')) return 'semantic'; return a?.tagName ?? 'none'; })()`);
		const focusIs = (where, step) => eventually(async () => (await focus()) === where, `${step}: the focus on ${where}`, 5000);
		const keysWork = async (step) => {
			key('ctrl+a');
			await eventually(async () => (await page(`document.querySelector('.grid-area').dataset.selected`)) === '2', `${step}: Ctrl+A selects all`, 5000);
			key('Escape');
			await eventually(async () => (await page(`document.querySelector('.grid-area').dataset.selected`)) === '0', `${step}: Escape clears the selection`, 5000);
		};

		// The print preview prints the selected photos.
		await click('img.thumb[data-pos="0"]');
		await eventually(async () => (await page(`document.querySelector('.grid-area').dataset.selected`)) === '1', 'one selected');
		await menu('file', 'print');
		await eventually(() => page(`!!document.activeElement?.closest('.print-preview')`), 'the print preview has the focus');
		key('Escape');
		await eventually(async () => !(await exists('.print-preview')), 'the print preview closed');
		await focusIs('trigger:file', 'print preview');
		await keysWork('print preview');

		await menu('image', 'duplicate-review');
		await eventually(() => page(`document.querySelector('[aria-labelledby="duplicate-review-title"] .titlebar button')?.disabled === false`), 'the duplicate review loaded');
		key('Escape');
		await eventually(async () => !(await exists('[aria-labelledby="duplicate-review-title"]')), 'the duplicate review closed');
		await focusIs('trigger:image', 'duplicate review');
		await keysWork('duplicate review');

		await menu('folder', 'folder-manage');
		await eventually(() => exists('.folder-manager[data-loaded="true"]'), 'the Folder Manager loaded');
		key('Escape');
		await eventually(async () => !(await exists('.folder-manager')), 'the Folder Manager closed');
		await focusIs('grid', 'Folder Manager');
		await keysWork('Folder Manager');

		// Visual search from its own button, as a keyboard user reaches it.
		await page(`document.querySelector('button.semantic').focus(), true`);
		key('Return');
		await eventually(() => exists('.semantic-search'), 'visual search open');
		key('Escape');
		await eventually(async () => !(await exists('.semantic-search')), 'visual search closed');
		await focusIs('semantic', 'visual search');
		await keysWork('visual search');

		await menu('file', 'setup-wizard');
		await focusIs('wizard', 'setup wizard opened');
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(await focus(), 'wizard', 'the setup wizard keeps the focus');
		screen('window-roads-setup-wizard-focus-en.png');
		key('Escape');
		await eventually(async () => !(await exists('.wizard')), 'the setup wizard closed');
		await focusIs('grid', 'setup wizard');
		await keysWork('setup wizard');
	});

	await t.test('notices above the viewer', async () => {
		for (const locale of ['ja', 'en']) {
			await setLocale(locale);
			await page(`document.querySelector('img.thumb[data-pos="0"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), true`);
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

	await t.test('no tooltip over an open menu', async () => {
		const x = (...args) => assert.equal(spawnSync('xdotool', args, { encoding: 'utf8' }).status, 0, `xdotool ${args.join(' ')}`);
		const info = spawnSync('xwininfo', ['-name', 'Kestil'], { encoding: 'utf8' }).stdout;
		const at = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
		const win = { x: at('Absolute upper-left X'), y: at('Absolute upper-left Y') };
		const rect = (selector) => page(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`);
		// The mean brightness of the first entry's check column, where a tooltip under the
		// pointer would lie: the menu's light background, or the tooltip's dark box.
		const firstEntryBrightness = async (name) => {
			const first = await rect('.menu-popover .menu-item');
			const shot = artifactPath(name);
			assert.equal(spawnSync('import', ['-window', 'root', shot]).status, 0);
			const crop = `20x${Math.round(first.h) - 8}+${Math.round(win.x + first.x + 2)}+${Math.round(win.y + first.y + 4)}`;
			const mean = spawnSync('convert', [shot, '-crop', crop, '+repage', '-colorspace', 'gray', '-format', '%[fx:int(255*mean+0.5)]', 'info:'], { encoding: 'utf8' });
			assert.equal(mean.status, 0, mean.stderr);
			return Number(mean.stdout.trim());
		};
		// How the menu opens under the pointer: `opens` with a click or the access key after
		// resting `rest` ms on its title (a tooltip is drawn after about 500 ms), or by moving
		// onto its title while another menu is open; `nudge` moves the pointer a little after.
		const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
		const cases = [
			{ menu: 'file', how: 'clicked, then resting with a small move', opens: () => x('click', '1'), rest: 300, nudge: true },
			{ menu: 'edit', how: 'reached from the open File menu', opens: () => {}, rest: 0 },
			{ menu: 'view', how: 'clicked under a tooltip, without moving after', opens: () => x('click', '1'), rest: 1200 },
			{ menu: 'folder', how: 'opened by its access key under a tooltip', opens: () => x('key', 'alt+o'), rest: 1200 }
		];
		for (const c of cases) {
			const trigger = await rect(`.menu-trigger[data-menu="${c.menu}"]`);
			const px = Math.round(win.x + trigger.x + trigger.w / 2);
			const py = Math.round(win.y + trigger.y + trigger.h / 2);
			x('mousemove', String(px), String(py));
			await sleep(c.rest);
			c.opens();
			await eventually(() => exists(`.menu-popover[data-menu="${c.menu}"]`), `the ${c.menu} menu open`);
			if (c.nudge) x('mousemove', String(px + 2), String(py + 1));
			// Resting on the title a little, as a user does: a tooltip would show by now.
			await sleep(1500);
			const brightness = await firstEntryBrightness(`window-roads-menu-${c.menu}-open.png`);
			assert.ok(brightness > 200, `${c.how}: the ${c.menu} menu's first entry is covered (brightness ${brightness})`);
			// A click on the open menu's title closes it (the File menu gives way to the next one).
			if (c.menu !== 'file') {
				x('click', '1');
				await eventually(async () => !(await exists('.menu-popover')), `the ${c.menu} menu closed`);
			}
		}
	});

	// What the window painted inside an element: more than one shade, so not an empty box.
	const painted = async (selector, name) => {
		screen(name);
		const [x, y, w, h] = await page(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [b.x + window.screenX, b.y + window.screenY, b.width, b.height].map(Math.round); })()`);
		assert.ok(w > 20 && h > 8, `${selector}: ${w}x${h}`);
		const colours = execFileSync('convert', [artifactPath(name), '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-format', '%k', 'info:'], { encoding: 'utf8' });
		assert.ok(Number(colours) > 2, `${selector} painted in ${colours} colours`);
	};

	await t.test('what the face run cannot analyse, and a failed check for updates, in the window', async () => {
		const odd = join(work, 'media', 'odd');
		mkdirSync(odd);
		writeFileSync(join(odd, 'broken.heic'), Buffer.concat([Buffer.from('\0\0\0\x18ftypheic\0\0\0\0mif1heic'), Buffer.alloc(64, 7)]));
		await call('/__invoke/add_folder', { path: odd });
		await call('/__invoke/start_face_scan', {});
		await eventually(async () => (await call('/__invoke/face_status', {})).failed === 1, 'the photo counted as not analysed', 120000);
		for (const locale of ['en', 'ja']) {
			await setLocale(locale);
			const want = locale === 'en' ? '1 photo could not be analysed' : '1枚の写真を解析できませんでした';
			await eventually(async () => (await page(`document.querySelector('section.people .failed-count span')?.textContent.trim()`)) === want, `${locale}: the count`);
			assert.equal(await exists('section.people .hint.error'), false, 'no error banner');
			if (!(await exists('section.people .failed-files'))) await click('section.people .failed-count button');
			await eventually(async () => (await page(`document.querySelector('section.people .failed-name')?.textContent`)) === 'broken.heic', `${locale}: the file listed`);
			await painted('section.people .failed-files', `window-people-failed-${locale}.png`);

			await menu('help', 'check-updates');
			await eventually(() => exists('.update-notice[data-phase="error"]'), `${locale}: the failed check's notice`, 30000);
			const lead = locale === 'en' ? 'The update stopped because of a problem.' : '問題が起きたため、更新を続けられませんでした。';
			assert.equal(await page(`document.querySelector('.update-notice .error').textContent.trim()`), lead);
			await painted('.update-notice', `window-update-failed-${locale}.png`);
			await click('.update-notice button');
			await eventually(async () => !(await exists('.update-notice')), 'the notice dismissed');
		}
	});

	await t.test('File > Exit ends the program in order', async () => {
		await menu('file', 'exit-app');
		const end = await app.exited;
		assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${app.output.stderr}`);
	});
});
