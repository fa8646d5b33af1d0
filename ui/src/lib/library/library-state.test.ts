// The library state's fetches: stale replies, the viewer, the selection across a reload,
// filter changes and the throttled refresh; and the order of status events and replies.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FilterArg, TimelineRow } from '$lib/backend-types';
import { fakeTimers, useFakeClock } from './fake-timers';
import { encodeGridReply } from './grid-fixture';
import { LibraryState } from './library-state.svelte';
import { StatusSlot } from './status-slot';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

function reply(ids: number[], edited: number[] = []) {
	return encodeGridReply(
		[{ id: 1, name: 'one', count: ids.length, taken_at: null, first_index: 0 }],
		ids.map((id) => ({ id, aspect: 1, flags: edited.includes(id) ? 1 << 28 : 0 }))
	);
}

function setup() {
	const grids: { arg: FilterArg; answer: ReturnType<typeof deferred<ArrayBuffer>> }[] = [];
	const timelines: FilterArg[] = [];
	const commands = {
		grid: (arg: FilterArg) => {
			const answer = deferred<ArrayBuffer>();
			grids.push({ arg, answer });
			return answer.promise;
		},
		timeline: async (arg: FilterArg) => {
			timelines.push(arg);
			return [] as TimelineRow[];
		},
		thumbnailLabels: async () => []
	};
	const lib = new LibraryState(commands, fakeTimers, async () => {});
	return { lib, grids, timelines };
}

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('fetching the grid', () => {
	it('a reply that arrives after a newer request started changes nothing', async () => {
		const { lib, grids } = setup();
		const first = lib.fetchGrid();
		const second = lib.fetchGrid();
		grids[1].answer.resolve(reply([5, 6]));
		await second;
		grids[0].answer.resolve(reply([1, 2, 3]));
		expect(await first).toBeNull();
		expect([...lib.ids]).toEqual([5, 6]);
		expect(lib.counts).toEqual({ photos: 2, videos: 0, folders: 1 });
	});

	it('a plain refresh is held back while the viewer is open and keeps the viewer otherwise', async () => {
		const { lib, grids } = setup();
		const load = lib.fetchGrid();
		grids[0].answer.resolve(reply([1, 2, 3]));
		await load;
		lib.viewerIndex = 1;
		expect(await lib.fetchGrid()).toBeNull();
		expect(grids).toHaveLength(1);
		expect(lib.refreshOnViewerClose).toBe(true);
		const kept = lib.fetchGrid({ keepViewer: true, viewerId: 3 });
		grids[1].answer.resolve(reply([3, 4]));
		await kept;
		expect(lib.viewerIndex).toBe(0);
		const gone = lib.fetchGrid({ keepViewer: true, viewerId: 3 });
		grids[2].answer.resolve(reply([4]));
		await gone;
		expect(lib.viewerIndex).toBe(-1);
	});

	it('a viewer opened while a fetch that keeps the viewer runs stays on its item', async () => {
		const { lib, grids } = setup();
		const load = lib.fetchGrid();
		grids[0].answer.resolve(reply([1, 2, 3]));
		await load;
		const refresh = lib.fetchGrid({ keepViewer: true, viewerId: null });
		lib.viewerIndex = 1;
		grids[1].answer.resolve(reply([9, 3, 2]));
		await refresh;
		expect([lib.viewerIndex, lib.viewedId]).toEqual([2, 2]);
	});

	it('a refresh whose reply comes after the viewer opened is dropped', async () => {
		const { lib, grids } = setup();
		const load = lib.fetchGrid();
		lib.viewerIndex = 0;
		grids[0].answer.resolve(reply([1]));
		expect(await load).toBeNull();
		expect(lib.refreshOnViewerClose).toBe(true);
	});

	it('carries the selection by id and rebuilds the edited set', async () => {
		const { lib, grids } = setup();
		const load = lib.fetchGrid();
		grids[0].answer.resolve(reply([1, 2, 3, 4]));
		await load;
		lib.selection.click(1, { shift: false, ctrl: false, fromCheck: false }, false, lib);
		lib.selection.click(3, { shift: true, ctrl: false, fromCheck: false }, false, lib);
		const again = lib.fetchGrid();
		grids[1].answer.resolve(reply([4, 9, 2], [4]));
		await again;
		expect([...lib.selection.ids].sort()).toEqual([2, 4]);
		expect([lib.selection.anchor, lib.selection.cursor]).toEqual([2, 0]);
		expect([...lib.thumbs.edited]).toEqual([4]);
		expect(lib.selection.resettable).toBe(1);
	});

	it('a reply that cannot be read fails the fetch and keeps the grid', async () => {
		const { lib, grids } = setup();
		const load = lib.fetchGrid();
		grids[0].answer.resolve(reply([1, 2]));
		await load;
		const bad = lib.fetchGrid();
		grids[1].answer.resolve(new Uint8Array([9, 0, 0, 0, 1]).buffer);
		await expect(bad).rejects.toThrow(/cannot be read/);
		expect([...lib.ids]).toEqual([1, 2]);
	});
});

describe('filter changes', () => {
	it('typing five characters quickly sends one grid and one timeline request 150 ms after the last', async () => {
		const { lib, grids, timelines } = setup();
		for (const text of ['t', 'ta', 'tag', 'tag:', 'tag:a']) {
			lib.setFilter({ ...lib.filter, text }, 150);
			await vi.advanceTimersByTimeAsync(50);
		}
		expect(grids).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(100);
		expect(grids.map((g) => g.arg.text)).toEqual(['tag:a']);
		expect(timelines.map((t) => t.text)).toEqual(['tag:a']);
	});

	it('a change of the period refreshes the grid alone and voids a reply in flight', async () => {
		const { lib, grids, timelines } = setup();
		const old = lib.fetchGrid();
		lib.setFilter({ ...lib.filter, from: '2020' }, 0, true);
		grids[0].answer.resolve(reply([1]));
		expect(await old).toBeNull();
		await vi.advanceTimersByTimeAsync(0);
		expect(grids).toHaveLength(2);
		expect(grids[1].arg.from).toBe(Date.UTC(2020, 0, 1));
		expect(timelines).toHaveLength(0);
	});

	it('the throttled refresh retries thumbnails that failed to load once it succeeds', async () => {
		const { lib, grids } = setup();
		lib.thumbs.loadFailed(8);
		lib.throttle.request();
		await vi.advanceTimersByTimeAsync(0);
		grids[0].answer.resolve(reply([8]));
		await vi.advanceTimersByTimeAsync(0);
		expect(lib.thumbs.revisions.of(8)).toBe(1);
		expect(lib.thumbs.failed.size).toBe(0);
	});
});

describe('the status line', () => {
	it('a change of the filter replaces the message of the last action', async () => {
		const { lib } = setup();
		lib.statusMessage = { key: 'page.msg.pathCopied' };
		lib.setFilter({ ...lib.filter, text: 'sea' }, 150);
		expect(lib.statusMessage).toBeNull();
	});

	it('a refresh that is not an action of the user leaves the message alone', async () => {
		const { lib, grids } = setup();
		lib.statusMessage = { key: 'page.msg.sidecarOnly', params: { folders: 'a' } };
		lib.throttle.request();
		await vi.advanceTimersByTimeAsync(0);
		grids[0].answer.resolve(reply([8]));
		await vi.advanceTimersByTimeAsync(0);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.sidecarOnly', params: { folders: 'a' } });
	});
});

describe('photos and videos', () => {
	it('are counted apart in the whole grid and in each folder group', async () => {
		const { lib, grids } = setup();
		const fetched = lib.fetchGrid();
		grids[0].answer.resolve(
			encodeGridReply(
				[
					{ id: 1, name: 'one', count: 2, taken_at: null, first_index: 0 },
					{ id: 2, name: 'two', count: 1, taken_at: null, first_index: 2 }
				],
				[
					{ id: 5, aspect: 1, flags: 0 },
					{ id: 6, aspect: 1, flags: 1 << 24 },
					{ id: 7, aspect: 1, flags: 1 << 24 }
				]
			)
		);
		await fetched;
		expect(lib.counts).toEqual({ photos: 1, videos: 2, folders: 2 });
		expect(lib.groupCounts).toEqual([
			{ photos: 1, videos: 1 },
			{ photos: 0, videos: 1 }
		]);
	});
});

describe('status events and replies', () => {
	it('a shutdown-progress event that arrives before the start-time reply wins over it', () => {
		const applied: string[] = [];
		const slot = new StatusSlot<string>((v) => applied.push(v));
		const ticket = slot.ticket();
		slot.set('stopping');
		expect(slot.setIfUnchanged(ticket, 'idle')).toBe(false);
		expect(applied).toEqual(['stopping']);
		expect(slot.setIfUnchanged(slot.ticket(), 'saving')).toBe(true);
		expect(applied).toEqual(['stopping', 'saving']);
	});
});
