// The star, rating, tag and rotation actions: the page's own flags after each succeeded
// (masks, star bit, quarter turns, reciprocal aspect), no grid fetch, the messages, and
// when a command fails the flags as they were and the back end's reason in the status.
import { describe, expect, it, vi } from 'vitest';
import { fakeTimers } from '$lib/library/fake-timers';
import { encodeGridReply } from '$lib/library/grid-fixture';
import { flagQuarterTurns, flagRating, flagStarred } from '$lib/library/grid-reply';
import { rotatedDegrees, starredRating, withRating, withRotation } from '$lib/library/flag-updates';
import { LibraryState } from '$lib/library/library-state.svelte';
import { LibraryActions } from './library-actions';

const rating = (r: number) => (r << 29) >>> 0;
const STAR = 1 << 25;
const VIDEO = 1 << 24;
const COLOR = 0x123456;
const EDITED = 1 << 28;

describe('flag updates', () => {
	it.each([
		['rating 3 on a plain item', COLOR, 3, (COLOR | rating(3) | STAR) >>> 0],
		['rating 0 clears the star too', (COLOR | rating(4) | STAR) >>> 0, 0, COLOR],
		['other bits stay (video, edit, turns)', (VIDEO | EDITED | (3 << 26) | rating(1) | STAR) >>> 0, 5, (VIDEO | EDITED | (3 << 26) | rating(5) | STAR) >>> 0],
		['rating 5 sets the top bits', 0, 5, (rating(5) | STAR) >>> 0]
	])('withRating: %s', (_what, flags, r, want) => {
		expect(withRating(flags, r)).toBe(want);
	});

	it.each([
		[rating(3), true, 3],
		[0, true, 1],
		[rating(3), false, 0]
	])('starredRating(%i, %s) = %i', (flags, star, want) => {
		expect(starredRating(flags, star)).toBe(want);
	});

	it.each([
		[0, 90, 90],
		[0, -90, 270],
		[3 << 26, 90, 0],
		[1 << 26, -90, 0],
		[2 << 26, -90, 90]
	])('rotatedDegrees(%i, %i) = %i', (flags, delta, want) => {
		expect(rotatedDegrees(flags, delta)).toBe(want);
	});

	it('withRotation keeps every other bit', () => {
		const f = (COLOR | VIDEO | STAR | rating(2) | (1 << 26)) >>> 0;
		expect(withRotation(f, 180)).toBe((COLOR | VIDEO | STAR | rating(2) | (2 << 26)) >>> 0);
		expect(withRotation(f, 0)).toBe((COLOR | VIDEO | STAR | rating(2)) >>> 0);
	});
});

// Ids 100.. with the given flags and aspects; the grid command counts its calls.
async function setup(items: { flags: number; aspect?: number }[]) {
	const reply = encodeGridReply(
		[{ id: 1, name: 'f', count: items.length, taken_at: null, first_index: 0 }],
		items.map((it, i) => ({ id: 100 + i, aspect: it.aspect ?? 1.5, flags: it.flags }))
	);
	const grid = vi.fn(async () => reply);
	const lib = new LibraryState({ grid, timeline: async () => [], thumbnailLabels: async () => [] }, fakeTimers, async () => {});
	await lib.fetchBoth();
	grid.mockClear();
	const commands = {
		setStar: vi.fn(async (_ids: number[], _star: boolean) => [] as string[]),
		setRating: vi.fn(async (_ids: number[], _r: number) => [] as string[]),
		editTag: vi.fn(async (_ids: number[], _tag: string, _add: boolean) => [] as string[]),
		rotate: vi.fn(async (_ids: number[], _delta: number) => [] as string[])
	};
	const actions = new LibraryActions({ lib, commands, locale: () => 'ja' });
	const select = (...ids: number[]) => {
		lib.selection.ids = new Set(ids);
		lib.recomputeSelection();
	};
	return { lib, grid, commands, actions, select };
}

describe('star', () => {
	it('stars a mixed selection keeping higher ratings, then unstars all; the grid is not fetched', async () => {
		const { lib, grid, commands, actions, select } = await setup([{ flags: (rating(3) | STAR) >>> 0 }, { flags: COLOR }, { flags: 0 }]);
		select(100, 101);
		const tick = lib.selectionTick;
		await actions.toggleStar();
		expect(commands.setStar).toHaveBeenCalledWith([100, 101], true);
		expect([flagRating(lib.flags[0]), flagRating(lib.flags[1]), flagRating(lib.flags[2])]).toEqual([3, 1, 0]);
		expect([flagStarred(lib.flags[0]), flagStarred(lib.flags[1])]).toEqual([true, true]);
		expect(lib.flags[1] & 0xffffff).toBe(COLOR);
		expect(lib.selection.allStarred()).toBe(true);
		expect(lib.selectionTick).toBeGreaterThan(tick);

		await actions.toggleStar();
		expect(commands.setStar).toHaveBeenLastCalledWith([100, 101], false);
		expect([lib.flags[0], lib.flags[1]]).toEqual([0, COLOR]);
		expect(grid).not.toHaveBeenCalled();
		expect(lib.statusMessage).toBeNull();
	});

	it('does nothing with an empty selection and keeps the flags when the command fails', async () => {
		const { lib, commands, actions, select } = await setup([{ flags: 0 }]);
		await actions.toggleStar();
		expect(commands.setStar).not.toHaveBeenCalled();
		select(100);
		commands.setStar.mockRejectedValueOnce('locked');
		await actions.toggleStar();
		expect(lib.flags[0]).toBe(0);
	});

	it('names the folders written only to the database, joined for the locale', async () => {
		const { lib, commands, actions, select } = await setup([{ flags: 0 }]);
		select(100);
		commands.setStar.mockResolvedValueOnce(['/a', '/b']);
		await actions.toggleStar();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.sidecarOnly', params: { folders: '/a、/b' } });
	});

	it('schedules a refresh when the star filter is on', async () => {
		vi.useFakeTimers();
		const { lib, grid, actions, select } = await setup([{ flags: 0 }]);
		lib.filter = { ...lib.filter, star: true };
		select(100);
		await actions.toggleStar();
		await vi.runAllTimersAsync();
		expect(grid).toHaveBeenCalledTimes(1);
		vi.useRealTimers();
	});
});

describe('rating', () => {
	it.each([
		[4, { key: 'page.msg.rating', params: { rating: 4 } }, true],
		[0, { key: 'page.msg.ratingRemoved' }, false]
	])('rating %i', async (r, message, starred) => {
		const { lib, commands, actions, select } = await setup([{ flags: (rating(2) | STAR | COLOR) >>> 0 }, { flags: VIDEO }]);
		select(100, 101);
		await actions.rate(r);
		expect(commands.setRating).toHaveBeenCalledWith([100, 101], r);
		expect([flagRating(lib.flags[0]), flagRating(lib.flags[1])]).toEqual([r, r]);
		expect([flagStarred(lib.flags[0]), flagStarred(lib.flags[1])]).toEqual([starred, starred]);
		expect(lib.flags[0] & 0xffffff).toBe(COLOR);
		expect(lib.flags[1] & VIDEO).toBe(VIDEO);
		expect(lib.statusMessage).toEqual(message);
	});

	it.each([-1, 6, 2.5])('sends nothing for %s', async (r) => {
		const { commands, actions, select } = await setup([{ flags: 0 }]);
		select(100);
		await actions.rate(r);
		expect(commands.setRating).not.toHaveBeenCalled();
	});
});

describe('tags', () => {
	it('sends the tag as typed, reports it trimmed and drops the tag captions of those items', async () => {
		const { lib, commands, actions, select } = await setup([{ flags: 0 }, { flags: 0 }]);
		lib.options = { ...lib.options, ui: { ...lib.options.ui, thumbnail_label: 'tags' } };
		const invalidate = vi.spyOn(lib.captions, 'invalidate');
		select(101);
		const tick = lib.selectionTick;
		await actions.addTag(' beach ');
		expect(lib.selectionTick).toBeGreaterThan(tick);
		expect(commands.editTag).toHaveBeenCalledWith([101], ' beach ', true);
		expect(invalidate).toHaveBeenCalledWith([101]);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.tagAdded', params: { tag: 'beach' } });
	});

	it('a tag removed in the viewer under a text filter fetches only the timeline and refreshes on close', async () => {
		const { lib, grid, actions } = await setup([{ flags: 0 }]);
		const timeline = vi.spyOn(lib, 'fetchTimeline');
		lib.filter = { ...lib.filter, text: 'beach' };
		lib.viewerIndex = 0;
		const ticket = lib.gridFetches.latest();
		actions.tagsChangedInViewer(100);
		expect(lib.refreshOnViewerClose).toBe(true);
		expect(lib.gridFetches.isCurrent(ticket)).toBe(false);
		expect(timeline).toHaveBeenCalledTimes(1);
		expect(grid).not.toHaveBeenCalled();
	});
});

describe('rotate', () => {
	it('turns each distinct item once, takes the reciprocal aspect and lays out again', async () => {
		const { lib, grid, commands, actions } = await setup([{ flags: 3 << 26, aspect: 2 }, { flags: 0, aspect: 0.5 }, { flags: 0, aspect: 1.5 }]);
		const layout = lib.layout;
		await actions.rotate([100, 101, 100], 90);
		expect(commands.rotate).toHaveBeenCalledWith([100, 101], 90);
		expect([flagQuarterTurns(lib.flags[0]), flagQuarterTurns(lib.flags[1]), flagQuarterTurns(lib.flags[2])]).toEqual([0, 1, 0]);
		expect([...lib.aspects]).toEqual([0.5, 2, 1.5]);
		expect(lib.layout).not.toBe(layout);
		expect(grid).not.toHaveBeenCalled();
	});

	it('counter-clockwise from 0 gives 270; a failure changes nothing', async () => {
		const { lib, commands, actions } = await setup([{ flags: 0, aspect: 2 }]);
		await actions.rotate([100], -90);
		expect(flagQuarterTurns(lib.flags[0])).toBe(3);
		commands.rotate.mockRejectedValueOnce('no');
		await actions.rotate([100], -90);
		expect(flagQuarterTurns(lib.flags[0])).toBe(3);
		expect(lib.aspects[0]).toBe(0.5);
		await actions.rotate([], 90);
		expect(commands.rotate).toHaveBeenCalledTimes(2);
	});
});

describe('a failed write', () => {
	it.each([
		['star', 'setStar', 'page.msg.starFailed', (a: LibraryActions) => a.toggleStar()],
		['rating', 'setRating', 'page.msg.ratingFailed', (a: LibraryActions) => a.rate(4)],
		['tag', 'editTag', 'page.msg.tagFailed', (a: LibraryActions) => a.addTag('trip')],
		['rotation', 'rotate', 'page.msg.rotateFailed', (a: LibraryActions) => a.rotate([100], 90)]
	] as const)('%s keeps the flags and says why in the status line', async (_what, command, key, act) => {
		const flags = (rating(2) | STAR | (1 << 26)) >>> 0;
		const { lib, commands, actions, select } = await setup([{ flags, aspect: 2 }]);
		select(100);
		lib.statusMessage = { key: 'page.msg.pathCopied' };
		commands[command].mockRejectedValueOnce('database is locked');
		await act(actions);
		expect(lib.flags[0]).toBe(flags);
		expect(lib.aspects[0]).toBe(2);
		expect(lib.statusMessage).toEqual({ key, params: { error: 'database is locked' } });
	});
});
