// The viewer's moves: keys by focus, the wheel's rules and pause, the filmstrip window
// and the order of decoding neighbours ahead.
import { describe, expect, it } from 'vitest';
import {
	clampPosition,
	filmstripWindow,
	PreloadCache,
	preloadPositions,
	viewerKeyAction,
	viewerKeyTarget,
	WheelPacer,
	wheelStep,
	type ViewerKeyContext
} from './navigation';

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) => ({
	key: k,
	ctrlKey: !!mods.ctrl,
	shiftKey: !!mods.shift,
	altKey: !!mods.alt,
	metaKey: false
});
const free: ViewerKeyContext = { ignored: false, inField: false, toolOpen: false };

describe('viewer keys', () => {
	it.each([
		['Escape', {}, free, { kind: 'close' }],
		['ArrowRight', {}, free, { kind: 'move', step: 1 }],
		['ArrowDown', {}, free, { kind: 'move', step: 1 }],
		['PageDown', {}, free, { kind: 'move', step: 1 }],
		['ArrowLeft', {}, free, { kind: 'move', step: -1 }],
		['ArrowUp', {}, free, { kind: 'move', step: -1 }],
		['PageUp', {}, free, { kind: 'move', step: -1 }],
		['Home', {}, free, { kind: 'first' }],
		['End', {}, free, { kind: 'last' }],
		['i', {}, free, { kind: 'toggle-panel' }],
		['I', { shift: true }, free, { kind: 'toggle-panel' }],
		['r', { ctrl: true }, free, { kind: 'rotate', delta: 90 }],
		['R', { ctrl: true, shift: true }, free, { kind: 'rotate', delta: -90 }],
		['Z', { ctrl: true }, free, { kind: 'undo' }],
		['y', { ctrl: true }, free, { kind: 'redo' }],
		['Enter', {}, { ...free, toolOpen: true }, { kind: 'tool-apply' }],
		['Escape', {}, { ...free, toolOpen: true }, { kind: 'tool-cancel' }],
		// typing in the tray's tag box: arrows stay the field's, Escape still closes
		['ArrowRight', {}, { ...free, inField: true }, null],
		['i', {}, { ...free, inField: true }, null],
		['Escape', {}, { ...free, inField: true }, { kind: 'close' }],
		['r', { ctrl: true }, { ...free, inField: true }, { kind: 'rotate', delta: 90 }],
		// a menu or dialog keeps its keys
		['Escape', {}, { ...free, ignored: true }, null],
		['ArrowRight', {}, { ...free, ignored: true }, null],
		['Enter', {}, free, null],
		['x', {}, free, null]
	] as const)('%s %j', (k, mods, context, want) => {
		expect(viewerKeyAction(key(k, mods), context)).toEqual(want);
	});

	it('reads where the focus lies', () => {
		const el = (matches: string[]) => ({ closest: (sel: string) => (matches.some((m) => sel.includes(m)) ? {} : null) });
		expect(viewerKeyTarget(el(['input']), false)).toEqual({ ignored: false, inField: true });
		expect(viewerKeyTarget(el(['[role="dialog"]']), false)).toEqual({ ignored: true, inField: false });
		expect(viewerKeyTarget(null, true)).toEqual({ ignored: true, inField: false });
		expect(viewerKeyTarget(el([]), false)).toEqual({ ignored: false, inField: false });
	});
});

describe('wheel', () => {
	const over = (selectors: string[], video?: { bottom: number; height: number }) => ({
		closest: (sel: string) => {
			if (sel === 'video') return video ? { getBoundingClientRect: () => video } : null;
			return selectors.some((s) => sel.includes(s)) ? {} : null;
		}
	});
	const wheel = (deltaY: number, target: unknown, extra: Partial<{ ctrlKey: boolean; metaKey: boolean; clientY: number }> = {}) => ({
		deltaY,
		ctrlKey: false,
		metaKey: false,
		clientY: 100,
		target,
		...extra
	});

	it.each([
		['down moves forward', wheel(40, over([])), false, 1],
		['up moves back', wheel(-3, over([])), false, -1],
		['no vertical delta', wheel(0, over([])), false, 0],
		['with Ctrl', wheel(40, over([]), { ctrlKey: true }), false, 0],
		['with Meta', wheel(40, over([]), { metaKey: true }), false, 0],
		['while an edit tool is open', wheel(40, over([])), true, 0],
		['over a button', wheel(40, over(['button'])), false, 0],
		['over a slider', wheel(40, over(['[role="slider"]'])), false, 0],
		['over the video away from its controls', wheel(40, over([], { bottom: 500, height: 400 }), { clientY: 300 }), false, 1],
		['over the video controls (112 px band)', wheel(40, over([], { bottom: 500, height: 400 }), { clientY: 390 }), false, 0],
		['a short video: half its height is the band', wheel(40, over([], { bottom: 500, height: 100 }), { clientY: 440 }), false, 1],
		['a short video within its lower half', wheel(40, over([], { bottom: 500, height: 100 }), { clientY: 460 }), false, 0]
	])('%s', (_what, e, toolOpen, step) => {
		expect(wheelStep(e, toolOpen)).toBe(step);
	});

	it('moves at most once per 320 ms; a wheel that moved nothing starts no pause', () => {
		let now = 0;
		const pacer = new WheelPacer(() => now);
		const moves: number[] = [];
		let index = 1;
		const move = (step: number) => {
			const next = clampPosition(index + step, 3);
			if (next === index) return false;
			index = next;
			moves.push(step);
			return true;
		};
		pacer.offer(1, move); // 1 -> 2
		now = 100;
		pacer.offer(1, move); // paused
		now = 319;
		pacer.offer(-1, move); // paused
		now = 320;
		pacer.offer(1, move); // at the end: nothing, no pause
		now = 330;
		pacer.offer(-1, move); // back at once
		expect(moves).toEqual([1, -1]);
		expect(index).toBe(1);
	});
});

describe('filmstrip window', () => {
	it.each([
		[0, 1, 0, 1],
		[0, 20, 0, 9],
		[4, 20, 0, 9],
		[5, 20, 1, 10],
		[19, 20, 11, 20],
		[3, 5, 0, 5]
	])('index %i of %i shows [%i, %i)', (index, count, start, end) => {
		expect(filmstripWindow(index, count)).toEqual({ start, end });
	});
});

describe('preloading', () => {
	it.each([
		['+1, −1, +2, +3 in that order', 5, 10, [], [6, 4, 7, 8]],
		['inside the list only', 0, 3, [], [1, 2]],
		['at the end', 9, 10, [], [8]],
		['videos are skipped', 5, 10, [6, 8], [4, 7]]
	])('%s', (_what, index, count, videos, want) => {
		expect(preloadPositions(index, count, (p) => (videos as number[]).includes(p))).toEqual(want);
	});

	it('makes each image once and drops those that left, but not the current one', () => {
		const made: string[] = [];
		const cache = new PreloadCache((url) => {
			made.push(url);
			return { src: url };
		});
		const url = (id: number) => `/media/${id}?max=1920`;
		cache.update(10, [11, 9, 12, 13], url);
		cache.update(11, [12, 10, 13, 14], url);
		expect(made).toEqual(['/media/11?max=1920', '/media/9?max=1920', '/media/12?max=1920', '/media/13?max=1920', '/media/10?max=1920', '/media/14?max=1920']);
		expect(cache.ids().sort()).toEqual([10, 11, 12, 13, 14]);
	});
});
