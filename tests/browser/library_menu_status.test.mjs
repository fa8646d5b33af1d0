// The library view as a new user meets it, in a browser tab against the real program in
// serve mode, over a small generated library (photos in three folders, two clips, and a
// folder with one photo and one clip), in Japanese and in English:
// - the item menu: every entry is disabled or does what it says, and none throws;
// - the status line: an action's message is replaced by the next action, a filter
//   change or clearing the selection;
// - an empty result under a filter (search text, a timeline month with a toggle) says
//   that nothing matches and offers to clear the filter; the first-run screen only
//   for a library without folders, not for one whose folders hold nothing yet;
// - counts read as a user reads them (1 photo, 2 videos, photos and videos apart),
//   "Viewer" translated in the Japanese View menu, the date box's hint not cut off;
// - the splash page finds every file it asks for, its font included.
// Screenshots of the item menu, an empty result and the status bar in both languages
// go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

// folder -> [photos, clips], with the capture month of its files
const FOLDERS = { trip: [5, 0, '2023:06'], home: [2, 0, '2022:03'], clips: [0, 2, '2021:09'], mixed: [1, 1, '2020:01'] };
const PHOTOS = 8;
const CLIPS = 3;

async function makeLibrary(root) {
	for (const [name, [photos, clips, month]] of Object.entries(FOLDERS)) {
		const dir = join(root, name);
		mkdirSync(dir, { recursive: true });
		for (let i = 0; i < photos; i++) {
			await run('convert', ['-size', i % 2 ? '48x64' : '64x48', `xc:hsl(${(name.length * 40 + i * 50) % 360},70%,50%)`, join(dir, `${name}-${i}.jpg`)]);
		}
		if (photos > 0) await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${month}:15 10:00:00`, dir]);
		const iso = `${month.replace(':', '-')}-15T09:00:00Z`;
		for (let i = 0; i < clips; i++) {
			await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=1', '-vf', `hue=h=${i * 90}`, '-pix_fmt', 'yuv420p', '-metadata', `creation_time=${iso}`, '-y', join(dir, `${name}-clip-${i}.mp4`)]);
		}
	}
}

test('the item menu, the status line, empty results and counts', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-menu-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	const emptyFolder = join(media, 'empty');
	await makeLibrary(root);
	mkdirSync(emptyFolder);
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

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
	// The web search page, answered here rather than from the network.
	await context.route('https://duckduckgo.com/**', (route) => route.fulfill({ contentType: 'text/html', body: '<p>search</p>' }));
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const gridArea = page.locator('.grid-area');
	const items = async () => Number(await gridArea.getAttribute('data-items'));
	const status = async () => (await page.locator('.statusbar').textContent()).trim();
	const windowCalls = async () => (await shellCall(origin, token, 'GET', '/__test/window-calls')).json();

	await t.test('the splash page finds every file it asks for, its font included', async () => {
		const failed = [];
		const fonts = [];
		const watch = (res) => {
			const url = new URL(res.url());
			// The browser asks for /favicon.ico of any page by itself; the splash does not.
			if (res.status() >= 400 && url.pathname !== '/favicon.ico') failed.push(`${res.status()} ${url.pathname}`);
			if (url.pathname.endsWith('.woff2')) fonts.push(`${res.status()} ${url.pathname}`);
		};
		page.on('response', watch);
		await page.goto(`${origin}/splash.html?token=${token}`);
		await page.evaluate(() => document.fonts.ready);
		page.off('response', watch);
		assert.deepEqual(failed, []);
		assert.ok(fonts.length > 0 && fonts.every((f) => f.startsWith('200 /fonts/line-seed-jp/')), fonts.join(', '));
		const drawn = await page.evaluate(() => ({
			family: getComputedStyle(document.querySelector('strong')).fontFamily,
			bold: [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Kestil UI' && f.weight.startsWith('700') && f.status === 'loaded')
		}));
		assert.match(drawn.family, /^"?Kestil UI"?,/);
		assert.ok(drawn.bold, 'the bold face of the page font is loaded');
	});

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });

	await t.test('the first-run screen is for a library without folders only', async () => {
		await page.locator('.empty-library').waitFor();
		assert.equal(await page.locator('.no-matches').count(), 0);
		// A folder with nothing in it: the library has a folder, so no first-run screen.
		assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [emptyFolder] })).status, 200);
		await page.locator('.empty-library button').click();
		await page.locator('.empty-folders').waitFor({ timeout: 60000 });
		assert.equal(await page.locator('.empty-library').count(), 0);
		await page.screenshot({ path: artifactPath('empty-folders-ja.png') });
		assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
		await page.locator('.empty-folders button').click();
		await eventually(async () => (await items()) === PHOTOS + CLIPS, 'the scanned photos and clips in the grid', 120000);
		assert.equal(await page.locator('.empty-folders').count(), 0);
	});

	const setLocale = async (locale) => {
		if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};
	const thumbOf = (name) => page.locator(`img.thumb[data-id="${ids.get(name)}"]`);
	const ids = new Map();
	const openMenuOn = async (name) => {
		await thumbOf(name).click();
		await thumbOf(name).click({ button: 'right' });
		const menu = page.locator('.context-menu');
		await menu.waitFor();
		return menu;
	};

	// The ids of a few files, from the back end's own listing.
	for (const name of ['trip-0.jpg', 'mixed-0.jpg', 'clips-clip-0.mp4']) {
		const res = await fetch(`${origin}/__invoke/grid`, {
			method: 'POST',
			headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
			body: JSON.stringify({ filter: { text: name.replace(/\.\w+$/, '') } })
		});
		const buffer = await res.arrayBuffer();
		const view = new DataView(buffer);
		const start = Math.ceil((4 + view.getUint32(0, true)) / 4) * 4;
		ids.set(name, view.getUint32(start, true));
	}

	const TEXTS = {
		en: {
			status: 'Library 8 photos · 3 videos / 4 folders',
			brand: '4 folders',
			headers: { trip: '5 photos', home: '2 photos', clips: '2 videos', mixed: '1 photo · 1 video' },
			timeline: '1 photo · 1 video',
			copied: 'Copied the full file path.',
			noMatches: 'No photos or videos match the current filter.',
			none: 'No matches',
			viewer: 'Viewer'
		},
		ja: {
			status: 'ライブラリ 写真 8 枚・動画 3 本 / 4 フォルダ',
			brand: '4 フォルダ',
			headers: { trip: '写真 5 枚', home: '写真 2 枚', clips: '動画 2 本', mixed: '写真 1 枚・動画 1 本' },
			timeline: '写真 1・動画 1',
			copied: 'ファイルのフルパスをコピーしました。',
			noMatches: '絞り込みの条件に合う写真や動画はありません。',
			none: '該当なし',
			viewer: 'ビューアー'
		}
	};

	for (const locale of ['ja', 'en']) {
		const text = TEXTS[locale];
		await t.test(`${locale}: counts read as a user reads them`, async () => {
			await setLocale(locale);
			await page.keyboard.press('Escape');
			assert.equal(await status(), text.status);
			assert.equal(await page.locator('.brand-count').textContent(), text.brand);
			const headers = await page.locator('.folder-header').evaluateAll((els) =>
				Object.fromEntries(els.map((e) => [e.querySelector('.header-name').textContent, e.querySelector('.header-count').textContent]))
			);
			assert.deepEqual(headers, text.headers);
			await page.locator('.timeline-toggle').click();
			assert.equal(await page.locator('.timeline-month[data-month="2020-01"] .muted').textContent(), text.timeline);
			await page.locator('.timeline-toggle').click();
			await page.locator('.menu-trigger[data-menu="view"]').click();
			assert.equal(await page.locator('.menu-popover [data-action="view-editor"] .label').textContent(), text.viewer);
			await page.keyboard.press('Escape');
		});

		await t.test(`${locale}: the date box shows its whole hint`, async () => {
			const fits = await page.locator('.date-text').evaluateAll((inputs) =>
				inputs.map((input) => {
					const cs = getComputedStyle(input);
					const probe = document.createElement('span');
					probe.style.font = cs.font;
					probe.style.whiteSpace = 'pre';
					probe.textContent = input.placeholder;
					document.body.append(probe);
					const needed = probe.getBoundingClientRect().width;
					probe.remove();
					return { needed, room: input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) };
				})
			);
			assert.equal(fits.length, 2);
			for (const f of fits) assert.ok(f.needed <= f.room, `the hint needs ${f.needed}px and has ${f.room}px`);
		});

		await t.test(`${locale}: every entry of the item menu is disabled or does what it says`, async () => {
			for (const name of ['trip-0.jpg', 'clips-clip-0.mp4']) {
				const menu = await openMenuOn(name);
				if (name === 'trip-0.jpg') await page.screenshot({ path: artifactPath(`item-menu-${locale}.png`) });
				const actions = await menu.locator('button[role="menuitem"]').evaluateAll((els) => els.map((e) => [e.dataset.action, e.disabled]));
				await page.keyboard.press('Escape');
				// Nothing to reset (no edits), no photo to turn in a clip's menu, and no removal while
				// this build lacks its command.
				const config = (await shellCall(origin, token, 'POST', '/__invoke/config', {})).json();
				const removable = !config.unavailable.includes('remove_media_items');
				for (const [action, disabled] of actions) {
					if (action === 'reset-edits') assert.equal(disabled, true, action);
					else if (action.startsWith('rotate-')) assert.equal(disabled, name.endsWith('.mp4'), action);
					else if (action === 'remove' || action === 'trash') assert.equal(disabled, !removable, action);
					else assert.equal(disabled, false, action);
				}
				for (const [action, disabled] of actions) {
					if (disabled) continue;
					const callsBefore = (await windowCalls()).length;
					// A browser tab opens the web search itself, in a tab of its own.
					const tab = action === 'web-search' ? context.waitForEvent('page') : null;
					await (await openMenuOn(name)).locator(`[data-action="${action}"]`).click();
					await page.locator('.context-menu').waitFor({ state: 'detached' });
					if (action === 'copy-path') {
						await eventually(async () => (await status()).endsWith(text.copied), 'the path copied');
						assert.equal(await page.evaluate(() => navigator.clipboard.readText()), join(root, name.startsWith('trip') ? 'trip' : 'clips', name));
					} else if (action === 'view' || action === 'info') {
						await page.locator('.viewer').waitFor();
						assert.equal(await page.locator('.viewer .info-panel').count(), action === 'info' ? 1 : 0);
						await page.keyboard.press('Escape');
						await page.locator('.viewer').waitFor({ state: 'detached' });
					} else if (action === 'remove' || action === 'trash') {
						// The removal asks first; cancelling it removes nothing.
						await page.locator('.remove-dialog').waitFor();
						await page.keyboard.press('Escape');
						await page.locator('.remove-dialog').waitFor({ state: 'detached' });
						assert.equal(await items(), PHOTOS + CLIPS);
					} else if (action === 'web-search') {
						const opened = await eventually(async () => (await windowCalls()).slice(callsBefore).find((c) => c.op === 'open_url'), 'the search page opened');
						assert.equal(new URL(opened.arg).searchParams.get('q'), name);
						const searchTab = await tab;
						await searchTab.waitForURL((u) => u.searchParams.get('q') === name);
						await searchTab.close();
					} else {
						// The desktop may or may not open it here; either way the outcome is a message, not an error.
						await page.waitForTimeout(300);
					}
					assert.doesNotMatch(await status(), /Cannot read|TypeError|undefined|null/);
					assert.deepEqual(pageErrors, []);
					if (await page.locator('.media-error').count()) await page.locator('.media-error button').click();
				}
			}
		});

		await t.test(`${locale}: a message lasts until the next action, a filter change or clearing the selection`, async () => {
			await (await openMenuOn('trip-0.jpg')).locator('[data-action="open-folder"]').click();
			await page.waitForTimeout(300);
			await (await openMenuOn('trip-0.jpg')).locator('[data-action="copy-path"]').click();
			await eventually(async () => (await status()).endsWith(text.copied), 'copied');
			const copiedLine = await status();
			assert.equal(copiedLine.split(text.copied).length, 2, `only the last action's message: ${copiedLine}`);
			await page.locator('.statusbar').screenshot({ path: artifactPath(`status-bar-${locale}.png`) });
			// Selecting another item keeps it; clearing the selection ends it.
			await thumbOf('mixed-0.jpg').click();
			assert.ok((await status()).endsWith(text.copied));
			await page.keyboard.press('Escape');
			assert.ok(!(await status()).includes(text.copied), await status());
			// A filter change ends it too.
			await (await openMenuOn('trip-0.jpg')).locator('[data-action="copy-path"]').click();
			await eventually(async () => (await status()).endsWith(text.copied), 'copied again');
			await page.locator('.chip[data-filter="photos_only"]').click();
			await eventually(async () => !(await status()).includes(text.copied), 'the message gone after the filter change');
			await page.locator('.chip[data-filter="photos_only"]').click();
			await eventually(async () => (await items()) === PHOTOS + CLIPS, 'everything again');
		});

		await t.test(`${locale}: a filter that matches nothing says so and offers to clear it`, async () => {
			await page.locator('.search-box').fill('no-such-file');
			await page.locator('.no-matches').waitFor();
			assert.equal(await page.locator('.empty-library').count(), 0, 'not the first-run screen');
			assert.equal(await page.locator('.no-matches p').textContent(), text.noMatches);
			assert.equal(await page.locator('.brand-count').textContent(), text.none);
			assert.ok((await status()).endsWith(text.none), await status());
			await page.locator('.search-box').blur();
			await page.screenshot({ path: artifactPath(`empty-result-${locale}.png`) });
			await page.locator('.no-matches button').click();
			await eventually(async () => (await items()) === PHOTOS + CLIPS, 'everything after clearing the filter');
			assert.equal(await page.locator('.search-box').inputValue(), '');

			// A timeline month with a toggle that leaves nothing in it.
			await page.locator('.timeline-toggle').click();
			await page.locator('.timeline-month[data-month="2022-03"]').click();
			await eventually(async () => (await items()) === 2, 'March 2022');
			await page.locator('.chip[data-filter="video"]').click();
			await page.locator('.no-matches').waitFor();
			assert.equal(await page.locator('.empty-library').count(), 0);
			await page.locator('.no-matches button').click();
			await eventually(async () => (await items()) === PHOTOS + CLIPS, 'everything after clearing the month and the toggle');
			await page.locator('.timeline-toggle').click();
		});
	}

	assert.deepEqual(pageErrors, []);
	await context.close();
	const end = await stop(server);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${server.output.stderr}`);
});
