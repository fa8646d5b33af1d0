// Opening a visual-search result: found under its file name the viewer opens on it and its
// closing brings the earlier filter, selection and scroll position back; not found, they come
// back at once.
import { describe, expect, it, vi } from 'vitest';
import { emptyFilter } from '$lib/library/library-filter';
import { Selection } from '$lib/library/selection';
import { openSemanticResult } from './semantic-open';

function fakeLibrary(grids: Record<string, number[]>) {
	const lib = {
		filter: { ...emptyFilter(), star: true },
		ids: new Uint32Array([7, 8, 9]),
		selection: new Selection(),
		scrollTop: 340,
		cancelScheduledRefresh: vi.fn(),
		fetchGrid: vi.fn(async () => {
			const ids = grids[lib.filter.text] ?? [];
			lib.ids = new Uint32Array(ids);
			return null;
		}),
		recomputeSelection: vi.fn(),
		setScrollTop: vi.fn((top: number) => (lib.scrollTop = top))
	};
	lib.selection.ids = new Set([8, 9]);
	lib.selection.starred = new Map([[8, true]]);
	lib.selection.anchor = 1;
	lib.selection.cursor = 2;
	return lib;
}

function deps(lib: ReturnType<typeof fakeLibrary>, flush: () => Promise<void> = async () => {}) {
	const opened: { position: number; back: () => Promise<void> }[] = [];
	return { opened, d: { lib, afterUpdate: async () => {}, flush, openViewer: (position: number, back: () => Promise<void>) => void opened.push({ position, back }) } };
}

describe('openSemanticResult', () => {
	it('opens the viewer on the result found under its file name; closing it gives the library back as it was', async () => {
		const lib = fakeLibrary({ 'p5.jpg': [4, 5], '': [7, 8, 9] });
		const { opened, d } = deps(lib);
		const outcome = await openSemanticResult(d, { media_id: 5, filename: 'p5.jpg', score: 0.8 });
		expect(outcome).toBeNull();
		expect(lib.cancelScheduledRefresh).toHaveBeenCalled();
		expect(lib.filter).toEqual({ ...emptyFilter(), text: 'p5.jpg' });
		expect(lib.fetchGrid).toHaveBeenCalledWith({ keepViewer: true });
		expect(opened.map((o) => o.position)).toEqual([1]);
		lib.scrollTop = 0;
		await opened[0].back();
		expect(lib.filter).toEqual({ ...emptyFilter(), star: true });
		expect([...lib.ids]).toEqual([7, 8, 9]);
		expect([...lib.selection.ids]).toEqual([8, 9]);
		expect([lib.selection.anchor, lib.selection.cursor]).toEqual([1, 2]);
		expect(lib.scrollTop).toBe(340);
	});

	it('puts the filter, the selection and the scroll position back when the item is not there', async () => {
		const lib = fakeLibrary({ 'gone.jpg': [1, 2], '': [9, 8, 3] });
		const { opened, d } = deps(lib);
		const outcome = await openSemanticResult(d, { media_id: 5, filename: 'gone.jpg', score: 0.8 });
		expect(outcome).toEqual({ key: 'page.msg.openSelected' });
		expect(opened).toEqual([]);
		expect(lib.filter).toEqual({ ...emptyFilter(), star: true });
		expect(lib.fetchGrid).toHaveBeenCalledTimes(2);
		expect([...lib.selection.ids]).toEqual([8, 9]);
		expect(lib.selection.starred.get(8)).toBe(true);
		expect(lib.selection.starred.get(9)).toBe(false);
		expect([lib.selection.anchor, lib.selection.cursor]).toEqual([1, 0]);
		expect(lib.scrollTop).toBe(340);
	});

	it('reports a failed fetch in its own words', async () => {
		const lib = fakeLibrary({});
		lib.fetchGrid.mockRejectedValueOnce('grid failed');
		const outcome = await openSemanticResult(deps(lib).d, { media_id: 5, filename: 'x.jpg', score: 0.8 });
		expect(outcome).toEqual({ text: 'grid failed' });
		expect(lib.filter.star).toBe(true);
	});

	it('changes nothing when the viewer’s pending edit cannot be saved', async () => {
		const lib = fakeLibrary({ 'p5.jpg': [5] });
		const { opened, d } = deps(lib, () => Promise.reject('disk full'));
		const outcome = await openSemanticResult(d, { media_id: 5, filename: 'p5.jpg', score: 0.8 });
		expect(outcome).toEqual({ key: 'page.msg.editingSave', params: { error: 'disk full' } });
		expect(lib.fetchGrid).not.toHaveBeenCalled();
		expect(opened).toEqual([]);
	});
});
