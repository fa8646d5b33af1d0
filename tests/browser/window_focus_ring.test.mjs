// The keyboard focus in the real window (WebKitGTK under Xvfb) after the user has clicked:
// WebKit marks a focus that the page moves itself as keyboard focus only while no click has
// happened, so the page must say so itself. With real clicks and keys on the X display, read
// from the screen's pixels:
// - a click on a menu title focuses the first entry without highlighting it; ArrowDown then
//   moves the focus and the entry it reaches is drawn highlighted; Escape gives the focus back
//   to the title with its ring;
// - a click into a dialog, then Tab: the ring is drawn around the control the dialog's Tab
//   trap focused; Shift+Tab (which the window names differently) stays in the dialog and goes
//   round to its last control; Escape closes the dialog and the ring is drawn on the menu
//   title the focus went back to;
// - a dialog closed with a click gives the focus back to its title without a ring.
// Screenshots of the screen go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openWindow, repo, stop } from '../support/program.mjs';
import { artifactPath, windowPage, windowStartedAfterSetup } from './harness.mjs';

const token = 'window-focus-ring-token-0123456789';

// The mean colour of a box of a screenshot, as [r, g, b] in 0..255.
function meanColour(shot, { x, y, w, h }) {
	const format = ['r', 'g', 'b'].map((c) => `%[fx:int(255*mean.${c}+0.5)]`).join(',');
	const out = spawnSync('convert', [shot, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-format', format, 'info:'], { encoding: 'utf8' });
	assert.equal(out.status, 0, out.stderr);
	return out.stdout.trim().split(',').map(Number);
}

const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

test('the keyboard focus is drawn after a click', { skip: !process.env.DISPLAY && 'needs a display (run under xvfb-run)', timeout: 180000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'window-focus-ring-'));
	mkdirSync(join(work, 'lib'));
	mkdirSync(join(work, 'media'));
	const app = openWindow({ token, env: { ORMELA_TEST_ROOT: work, ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_TEST_MEDIA_ROOT: join(work, 'media') } });
	// The program ends before its folder goes: a running window still writes there.
	t.after(async () => {
		try {
			await stop(app);
		} finally {
			rmSync(work, { recursive: true, force: true });
		}
	});
	const { origin } = await app.ready;
	const page = windowPage(origin, token);
	const exists = (selector) => page(`document.querySelector(${JSON.stringify(selector)}) !== null`);
	await windowStartedAfterSetup(origin, token, page);

	const xdo = (...args) => assert.equal(spawnSync('xdotool', args, { encoding: 'utf8' }).status, 0, `xdotool ${args.join(' ')}`);
	const key = (k) => xdo('key', k);
	// The box of an element on the screen (the window has no frame: the page's origin is the
	// window's).
	const box = (selector) =>
		page(`(() => { const el = ${selector}; if (!el) return null; const b = el.getBoundingClientRect(); return { x: b.x + window.screenX, y: b.y + window.screenY, w: b.width, h: b.height }; })()`);
	const clickOn = async (selector, step) => {
		const b = await box(selector);
		assert.ok(b, `${step}: ${selector} on the page`);
		xdo('mousemove', String(Math.round(b.x + b.w / 2)), String(Math.round(b.y + b.h / 2)));
		xdo('click', '1');
	};
	const query = (selector) => `document.querySelector(${JSON.stringify(selector)})`;
	const focused = (selector, step) => eventually(() => page(`document.activeElement === ${query(selector)}`), `${step}: the focus on ${selector}`, 5000);
	// The skin's colours as the page resolves them.
	const [edge, hover, surface] = await page(
		`['--selection-edge', '--hover', '--surface'].map((v) => { const probe = document.body.appendChild(document.createElement('i')); probe.style.color = 'var(' + v + ')'; const rgb = getComputedStyle(probe).color.match(/\\d+/g).slice(0, 3).map(Number); probe.remove(); return rgb; })`
	);

	let shots = 0;
	const screenshot = (name) => {
		const shot = artifactPath(`window-focus-ring-${String(++shots).padStart(2, '0')}-${name}.png`);
		const taken = spawnSync('import', ['-window', 'root', shot], { encoding: 'utf8' });
		assert.equal(taken.status, 0, taken.stderr);
		return shot;
	};
	// The ring is an outline 2 px wide, 2 px outside the control. Of the pixels up to 6 px
	// outside the control's box (corners left out: the ring is rounded there), the share drawn
	// in the ring's colour: a third for a whole ring, a part of it where a neighbour clips it
	// (the open tab of a tab row shows its ring on three sides only).
	const ringShare = async (selector, name) => {
		const b = await box(selector);
		const shot = screenshot(name);
		const [left, top, right, bottom] = [Math.round(b.x), Math.round(b.y), Math.round(b.x + b.w), Math.round(b.y + b.h)];
		const m = 6;
		const [w, h] = [right - left + 2 * m, bottom - top + 2 * m];
		const raw = spawnSync('convert', [shot, '-crop', `${w}x${h}+${left - m}+${top - m}`, '+repage', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
		assert.equal(raw.status, 0, String(raw.stderr));
		let band = 0;
		let drawn = 0;
		for (let y = 0; y < h; y++) {
			for (let x = 0; x < w; x++) {
				const outX = x < m || x >= w - m;
				const outY = y < m || y >= h - m;
				// Inside the box, or near a corner.
				if (outX === outY) continue;
				if (outX ? y < 2 * m || y >= h - 2 * m : x < 2 * m || x >= w - 2 * m) continue;
				band++;
				const i = 3 * (y * w + x);
				if (distance([raw.stdout[i], raw.stdout[i + 1], raw.stdout[i + 2]], edge) < 60) drawn++;
			}
		}
		return drawn / band;
	};
	const ringDrawn = (selector, step) => eventually(async () => (await ringShare(selector, step)) > 0.12, `${step}: the ring drawn around ${selector}`, 5000);
	// Nothing to wait for when nothing is to change: the page has had time to paint.
	const settled = () => new Promise((r) => setTimeout(r, 400));
	const noRing = async (selector, step) => {
		await settled();
		const share = await ringShare(selector, step);
		assert.ok(share < 0.03, `${step}: no ring around ${selector} (${share} of its band in the ring's colour)`);
	};
	// A menu entry's check column (empty in these menus): its background alone.
	const entryBackground = async (selector, name) => {
		const b = await box(selector);
		return meanColour(screenshot(name), { x: Math.round(b.x) + 2, y: Math.round(b.y) + 4, w: 14, h: Math.round(b.h) - 8 });
	};
	// Each part starts with nothing open, also after the part before it failed half-way.
	const nothingOpen = async (step) => {
		for (let i = 0; i < 3 && (await exists('.menu-popover, .options-dialog')); i++) {
			key('Escape');
			await settled();
		}
		assert.equal(await exists('.menu-popover, .options-dialog'), false, `${step}: a menu or dialog left open`);
	};
	const entry = (i) => `document.querySelectorAll('.menu-popover .menu-item:not(:disabled)')[${i}]`;
	const fileTitle = '.menu-trigger[data-menu="file"]';
	const editTitle = '.menu-trigger[data-menu="edit"]';

	await t.test('a menu opened with a click: the arrows draw the entry they reach', async () => {
		await nothingOpen('the File menu');
		await clickOn(query(fileTitle), 'the File menu');
		await eventually(() => exists('.menu-popover[data-menu="file"]'), 'the File menu open', 5000);
		await eventually(() => page(`document.activeElement === ${entry(0)}`), 'the focus on the first entry', 5000);
		await settled();
		const first = await entryBackground(entry(0), 'menu-clicked');
		assert.ok(distance(first, surface) < 8, `after the click the first entry is not highlighted (${first})`);

		key('Down');
		await eventually(() => page(`document.activeElement === ${entry(1)}`), 'ArrowDown: the focus on the second entry', 5000);
		await eventually(async () => distance(await entryBackground(entry(1), 'menu-arrow-down'), hover) < 8, 'ArrowDown: the second entry drawn highlighted', 5000);
		assert.ok(distance(await entryBackground(entry(0), 'menu-arrow-down-first'), surface) < 8, 'the first entry no longer highlighted');

		key('Escape');
		await eventually(async () => !(await exists('.menu-popover')), 'Escape: the menu closed', 5000);
		await focused(fileTitle, 'Escape');
		await ringDrawn(query(fileTitle), 'menu-escape-title');
	});

	const openOptions = async (step) => {
		await nothingOpen(step);
		await clickOn(query(editTitle), `${step}: the Edit menu`);
		await eventually(() => exists('.menu-popover [data-action="options"]'), `${step}: the Edit menu open`, 5000);
		await clickOn(query('.menu-popover [data-action="options"]'), `${step}: Options`);
		await eventually(() => exists('.options-dialog'), `${step}: the Options dialog open`, 10000);
	};

	await t.test('a click into a dialog, then Tab: the ring around the control the trap reached', async () => {
		await openOptions('Tab');
		await clickOn(query('#options-title'), 'the dialog’s title');
		await eventually(() => page(`document.activeElement === ${query('.options-dialog')}`), 'the click: the focus on the dialog', 5000);
		// The first control is the close button on the blue title bar, where a ring of the same
		// blue cannot be told; the second is the open tab.
		key('Tab');
		await focused('.options-dialog .title-bar .close', 'Tab');
		key('Tab');
		const tab = '.options-dialog [role="tab"][aria-selected="true"]';
		await focused(tab, 'the second Tab');
		await ringDrawn(query(tab), 'dialog-tab');
		// Backwards past the first control, round to the last.
		key('shift+Tab');
		await focused('.options-dialog .title-bar .close', 'Shift+Tab');
		key('shift+Tab');
		await focused('.options-dialog .cancel', 'Shift+Tab round to the last control');
		await ringDrawn(query('.options-dialog .cancel'), 'dialog-shift-tab');
		await noRing(query(tab), 'dialog-shift-tab-left');

		key('Escape');
		await eventually(async () => !(await exists('.options-dialog')), 'Escape: the dialog closed', 5000);
		await focused(editTitle, 'the dialog closed by Escape');
		await ringDrawn(query(editTitle), 'dialog-escape-title');
	});

	await t.test('a dialog closed with a click: the focus back on its title without a ring', async () => {
		await openOptions('Cancel');
		await eventually(() => page(`document.activeElement === ${query('.options-dialog')}`), 'opened by a click: the focus on the dialog', 5000);
		await noRing(query('.options-dialog'), 'dialog-clicked-open');
		await clickOn(query('.options-dialog .cancel'), 'Cancel');
		await eventually(async () => !(await exists('.options-dialog')), 'Cancel: the dialog closed', 5000);
		await focused(editTitle, 'the dialog closed by a click');
		// Away from the title, so that its hover look does not count.
		xdo('mousemove', '600', '500');
		await noRing(query(editTitle), 'dialog-cancel-title');
	});
});
