// Showing a photo of the People panel in the library: the filter cleared, the photo included and
// selected alone with its row in view, or a message when it is not there; a newer opening wins.
import { describe, expect, it, vi } from 'vitest';
import { RequestCounter } from '$lib/guards';
import { emptyFilter, type LibraryFilter } from '$lib/library/library-filter';
import type { Message } from '$lib/library/library-state.svelte';
import { Selection } from '$lib/library/selection';
import { OPENED_ROW_MARGIN, openFromPeople, type OpenTarget } from './open-from-people';

function target(ids: number[]) {
	const lib = {
		openings: new RequestCounter(),
		includeId: null as number | null,
		filter: { ...emptyFilter(), star: true, person_id: 4 } as LibraryFilter,
		selection: new Selection(),
		ids: new Uint32Array(ids),
		flags: new Uint32Array(ids.length),
		layout: {
			blocks: [
				{ kind: 'row', y: 20, height: 100, folder: 0, row: { y: 20, height: 100, start: 0, end: 2 } },
				{ kind: 'row', y: 300, height: 100, folder: 0, row: { y: 300, height: 100, start: 2, end: 4 } }
			],
			totalHeight: 420
		},
		statusMessage: { key: 'earlier' } as Message | null,
		cancelScheduledRefresh: vi.fn(),
		fetchBoth: vi.fn(async () => null),
		recomputeSelection: vi.fn(),
		setScrollTop: vi.fn()
	};
	return lib;
}

describe('openFromPeople', () => {
	it('clears the filter, includes the photo, selects it alone and scrolls its row into view', async () => {
		const lib = target([5, 6, 7, 8]);
		lib.selection.selectOnly(0, lib as never);
		await openFromPeople(lib as unknown as OpenTarget, 7);
		expect(lib.filter).toEqual(emptyFilter());
		expect(lib.fetchBoth).toHaveBeenCalledWith({ keepViewer: true, viewerId: null, includeId: 7 });
		expect(lib.includeId).toBe(7);
		expect([...lib.selection.ids]).toEqual([7]);
		expect(lib.selection.cursor).toBe(2);
		expect(lib.setScrollTop).toHaveBeenCalledWith(300 - OPENED_ROW_MARGIN);
		expect(lib.statusMessage).toBeNull();
	});

	it('a photo the grid does not list, a failed fetch and a newer opening', async () => {
		const missing = target([5, 6]);
		await openFromPeople(missing as unknown as OpenTarget, 9);
		expect(missing.statusMessage).toEqual({ key: 'page.msg.openSelected' });
		expect(missing.selection.count).toBe(0);

		const failing = target([5]);
		failing.fetchBoth.mockRejectedValueOnce('no');
		await openFromPeople(failing as unknown as OpenTarget, 5);
		expect(failing.statusMessage).toEqual({ key: 'page.msg.noRefresh' });

		const raced = target([5, 6]);
		let release!: () => void;
		raced.fetchBoth.mockReturnValueOnce(new Promise((r) => (release = () => r(null))));
		const first = openFromPeople(raced as unknown as OpenTarget, 5);
		raced.openings.invalidate(); // a filter change meanwhile
		release();
		await first;
		expect(raced.selection.count).toBe(0);
		expect(raced.setScrollTop).not.toHaveBeenCalled();
	});
});
