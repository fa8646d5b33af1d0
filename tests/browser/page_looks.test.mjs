// The page's looks and words as a new user meets them on a 1366x768 screen, in a browser
// tab against the real program in serve mode, over a small generated library (landscape
// photos, a TIFF that is listed but never decoded, a clip), with no update server to reach:
// - the setup wizard says that no folder is chosen yet (not that folders are loading);
// - the favourite button reads as pressed once the selection is starred; the library's
//   tray does not repeat the status line;
// - the TIFF shows the no-thumbnail tile and, in the viewer, a photo message and no
//   broken image;
// - a photo turned with Ctrl+R is turned in the filmstrip and the tray too, its effect
//   previews stay inside their cards, Undo and Reset stay in view, and the print sheet
//   shows its size chooser without scrolling;
// - the silent update check 30 s after the start fails without a word, even over the wizard.
// Checked in Japanese and English; screenshots go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, openOptions, saveOptions } from './harness.mjs';

const { freePort } = await import('../support/update_release.mjs');
const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

const PHOTOS = ['p0.jpg', 'p1.jpg', 'p2.jpg'];
const TIFF = 'scan.tif';
const CLIP = 'clip.mp4';
const ITEMS = PHOTOS.length + 2;
const WIDTH = 1366;
const HEIGHT = 768;

const TEXT = {
	ja: { noFolders: 'まだフォルダを選んでいません。', photoFormat: 'この写真のファイル形式は表示できません' },
	en: { noFolders: 'No folders chosen yet.', photoFormat: "This photo's file format cannot be displayed." }
};

async function makeLibrary(trip) {
	mkdirSync(trip, { recursive: true });
	for (const [i, name] of PHOTOS.entries()) {
		await run('convert', ['-size', '640x480', `gradient:hsl(${i * 90},80%,60%)-hsl(${i * 90 + 40},80%,30%)`, '-fill', 'white', '-draw', 'rectangle 20,20 200,120', join(trip, name)]);
		await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2023:06:15 10:0${i}:00`, join(trip, name)]);
	}
	await run('convert', ['-size', '320x240', 'gradient:red-blue', join(trip, TIFF)]);
	await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', join(trip, CLIP)]);
}

// Whether box a lies within box b (a pixel of rounding allowed).
const inside = (a, b) => a.x >= b.x - 1 && a.y >= b.y - 1 && a.x + a.width <= b.x + b.width + 1 && a.y + a.height <= b.y + b.height + 1;

test('the page’s looks and words on a small screen', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-looks-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	await makeLibrary(join(root, 'trip'));
	mkdirSync(join(work, 'lib'));

	// The update host is a loopback port where nothing listens: the network is "down".
	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media,
			ORMELA_UPDATE_HOST: 'updates.kestil.test',
			ORMELA_UPDATE_PORT: String(await freePort())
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
		viewport: { width: WIDTH, height: HEIGHT },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const checks = [];
	page.on('response', (res) => {
		if (new URL(res.url()).pathname === '/__invoke/check_update') checks.push(res.status());
	});
	const shot = (name) => page.screenshot({ path: artifactPath(`looks-${name}.png`) });
	const items = async () => Number(await page.locator('.grid-area').getAttribute('data-items'));
	const locale = () => page.locator('.shell').getAttribute('data-locale');
	const setLocale = async (wanted) => {
		if ((await locale()) === wanted) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(wanted);
		await saveOptions(page);
		await eventually(async () => (await locale()) === wanted, `locale ${wanted}`);
	};

	// A new library: the setup wizard greets the user; the silent update schedule starts now.
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	const startedAt = Date.now();
	const wizard = page.locator('.wizard');
	await wizard.waitFor();

	await t.test('the wizard says no folder is chosen yet, in both languages', async () => {
		try {
			for (const lang of ['ja', 'en']) {
				await page.locator('#setup-language').selectOption(lang);
				await eventually(async () => (await locale()) === lang, `wizard in ${lang}`);
				await shot(`wizard-${lang}`);
				assert.equal((await wizard.locator('.folder-row .folder-path').textContent()).trim(), TEXT[lang].noFolders);
			}
		} finally {
			await wizard.locator('button.later').click();
			await wizard.waitFor({ state: 'detached' });
		}
		assert.equal(await locale(), 'ja');
	});

	assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
	await page.locator('.empty-library button').click();
	await eventually(async () => (await items()) === ITEMS, 'every photo, the TIFF and the clip in the grid', 120000);
	const ids = new Map();
	for (const id of await page.locator('img.thumb').evaluateAll((imgs) => imgs.map((i) => Number(i.dataset.id)))) {
		ids.set((await invoke('media_info', { id })).filename, id);
	}
	const thumb = (name) => page.locator(`img.thumb[data-id="${ids.get(name)}"]`);
	const tray = page.locator('.tray .selection-tray');
	const viewer = page.locator('.viewer');

	for (const lang of ['ja', 'en']) {
		await setLocale(lang);

		await t.test(`${lang}: the favourite button reads as pressed, and the library tray does not repeat the status line`, async () => {
			await thumb(PHOTOS[1]).click();
			const star = tray.locator('.star-button');
			const starred = (await star.getAttribute('aria-pressed')) === 'true';
			await star.click();
			await eventually(async () => (await star.getAttribute('aria-pressed')) === String(!starred), 'the star button follows the star');
			if (starred) {
				await star.click();
				await eventually(async () => (await star.getAttribute('aria-pressed')) === 'true', 'starred again');
			}
			await tray.locator('.tag-form input').fill(`looks-${lang}`);
			await tray.locator('.tag-form input').press('Enter');
			await eventually(async () => (await page.locator('.statusbar').textContent()).includes(`looks-${lang}`), 'the tag message in the status line');
			assert.equal(await tray.locator('[role="status"]').count(), 0, 'the tray shows no message line of its own');
			await tray.screenshot({ path: artifactPath(`looks-tray-starred-${lang}.png`) });
		});

		await t.test(`${lang}: a TIFF shows the no-thumbnail tile and a photo message, never a broken image`, async () => {
			const tile = thumb(TIFF);
			await eventually(async () => (await tile.getAttribute('data-failed')) !== null, 'the TIFF tile marked as without thumbnail');
			assert.match(await tile.evaluate((i) => getComputedStyle(i).backgroundImage), /svg/);
			await tile.dblclick();
			await viewer.waitFor();
			const note = viewer.locator('.stage-messages .note');
			await eventually(async () => (await note.count()) === 1 && (await note.textContent()).trim() === TEXT[lang].photoFormat, 'the photo message');
			let broken = [];
			await eventually(async () => {
				broken = await viewer.locator('img').evaluateAll((imgs) =>
					imgs.filter((i) => i.complete && i.naturalWidth === 0 && getComputedStyle(i).visibility !== 'hidden' && Number(getComputedStyle(i).opacity) > 0).map((i) => `${i.className} ${i.src}`)
				);
				return broken.length === 0;
			}, 'no broken image drawn', 10000).catch((e) => assert.fail(`${e.message}: ${broken.join(', ')}`));
			await shot(`viewer-tiff-${lang}`);
			await page.keyboard.press('Escape');
			await viewer.waitFor({ state: 'detached' });
		});

		await t.test(`${lang}: a photo turned with Ctrl+R is turned everywhere and the panel keeps its controls in view`, async () => {
			await thumb(PHOTOS[0]).click();
			await thumb(PHOTOS[0]).dblclick();
			await viewer.waitFor();
			const id = ids.get(PHOTOS[0]);
			const turn = async () => (Number(await thumb(PHOTOS[0]).evaluate((i) => (i.style.transform.match(/rotate\((\d+)deg\)/) ?? [0, 0])[1])) + 90) % 360;
			const expected = await turn();
			await page.keyboard.press('Control+r');
			const rotated = (sel) => viewer.locator(sel).evaluate((i) => i.style.transform);
			await eventually(async () => (await rotated('.filmstrip .item.current img')) === (expected ? `rotate(${expected}deg)` : ''), `the filmstrip item turned ${expected}`);
			assert.equal(await rotated('.viewer-tray .preview img'), expected ? `rotate(${expected}deg)` : '');
			assert.equal(Number(await viewer.getAttribute('data-id')), id);

			await viewer.locator('.tab[data-tab="effects"]').click();
			await eventually(async () => (await viewer.locator('.card .preview img').count()) > 0, 'effect previews', 60000);
			await eventually(async () => viewer.locator('.card .preview img').evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0)), 'effect previews loaded', 60000);
			for (const card of await viewer.locator('.card').all()) {
				const img = card.locator('.preview img');
				if ((await img.count()) === 0) continue;
				assert.ok(inside(await img.boundingBox(), await card.boundingBox()), `an effect preview spills out of its card: ${await card.getAttribute('data-card')}`);
			}
			const panel = await viewer.locator('.tools').boundingBox();
			for (const button of ['.undo', '.redo', '.reset-all']) {
				const box = await viewer.locator(`.tools ${button}`).boundingBox();
				assert.ok(inside(box, panel) && box.y + box.height <= HEIGHT, `${button} below the panel: ${JSON.stringify(box)} in ${JSON.stringify(panel)}`);
			}
			await shot(`viewer-turned-effects-${lang}`);
			await page.keyboard.press('Escape');
			await viewer.waitFor({ state: 'detached' });
		});

		await t.test(`${lang}: the print sheet shows its size chooser without scrolling`, async () => {
			await thumb(PHOTOS[0]).click();
			await page.locator('.menu-trigger[data-menu="file"]').click();
			await page.locator('.menu-popover [data-action="print"]').click();
			const chooser = page.locator('.print-preview .photo-size');
			await chooser.waitFor();
			const box = await chooser.boundingBox();
			assert.ok(box.y + box.height <= HEIGHT && box.x + box.width <= WIDTH, `the size chooser lies outside the window: ${JSON.stringify(box)}`);
			await shot(`print-${lang}`);
			await page.locator('.print-preview button.close').click();
			await page.locator('.print-preview').waitFor({ state: 'detached' });
		});
	}

	await t.test('the silent update check fails without a word', async () => {
		const wait = startedAt + 33000 - Date.now();
		if (wait > 0) await page.waitForTimeout(wait);
		await eventually(() => checks.length > 0, 'the silent check asked the back end');
		assert.ok(checks.every((s) => s !== 200), `the check cannot succeed without a server: ${checks}`);
		await page.waitForTimeout(500);
		assert.equal(await page.locator('.update-notice').count(), 0, 'no update notice');
		assert.doesNotMatch(await page.locator('.statusbar').textContent(), /Update manifest|update|更新/i);
		await shot('after-silent-check');
	});

	assert.deepEqual(pageErrors, []);
});
