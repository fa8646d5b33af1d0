// Opening and closing the viewer from the main page: the single selection follows the
// viewer, a held-back refresh runs on close, the library's place comes back.
import { describe, expect, it, vi } from 'vitest';
import { loadedLibrary } from '../library/test-library';
import { ViewerHost } from './viewer-host.svelte';

async function setup(n = 6) {
	const lib = await loadedLibrary([{ id: 1, name: 'a', items: new Array(n).fill(0) }]);
	const host = new ViewerHost({ lib, afterUpdate: async () => {} });
	return { lib, host };
}

describe('viewer host', () => {
	it('a single selection at opening follows three steps and stays on the last item shown', async () => {
		const { lib, host } = await setup();
		lib.selection.selectOnly(1, lib);
		host.show(1);
		for (const p of [2, 3, 4]) {
			lib.viewerIndex = p;
			host.moved(p);
		}
		await host.close();
		expect([...lib.selection.ids]).toEqual([104]);
		expect([lib.selection.anchor, lib.selection.cursor, lib.viewerIndex]).toEqual([4, 4, -1]);
	});

	it('two selected items at opening stay selected', async () => {
		const { lib, host } = await setup();
		lib.selection.ids = new Set([100, 101]);
		host.show(0);
		lib.viewerIndex = 3;
		host.moved(3);
		await host.close();
		expect([...lib.selection.ids]).toEqual([100, 101]);
	});

	it('a refresh held back while open runs once on close, and the scroll comes back', async () => {
		const { lib, host } = await setup();
		lib.scrollTop = 0;
		host.show(2, true);
		expect(host.panel).toBe(true);
		const fetchGrid = vi.spyOn(lib, 'fetchGrid');
		await lib.fetchGrid();
		expect(lib.refreshOnViewerClose).toBe(true);
		const setScrollTop = vi.spyOn(lib, 'setScrollTop');
		await host.close();
		expect(fetchGrid).toHaveBeenCalledTimes(2);
		expect(lib.refreshOnViewerClose).toBe(false);
		expect(setScrollTop).toHaveBeenCalledWith(0);
		expect(host.panel).toBe(false);
	});

	it('closing without a held-back refresh fetches nothing; opening outside the grid does nothing', async () => {
		const { lib, host } = await setup(2);
		expect(host.show(5)).toBe(false);
		host.show(1);
		const fetchGrid = vi.spyOn(lib, 'fetchGrid');
		await host.close();
		expect(fetchGrid).not.toHaveBeenCalled();
	});

	it('waits for the pending edit saves before closing and stays open when one failed', async () => {
		const { lib, host } = await setup();
		host.show(2);
		host.link.flush = () => Promise.reject('could not save');
		await host.close();
		expect(lib.viewerIndex).toBe(2);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.editingSave', params: { error: 'could not save' } });
		let done: () => void = () => {};
		host.link.flush = () => new Promise<void>((r) => (done = r));
		const closing = host.close();
		await Promise.resolve();
		expect(lib.viewerIndex).toBe(2);
		done();
		await closing;
		expect(lib.viewerIndex).toBe(-1);
	});

	it('an edit saved in the viewer refreshes its cell on close; opening starts with the edit panel on the basic tab', async () => {
		const { lib, host } = await setup();
		host.tools = false;
		host.editTab = 'effects';
		host.show(1);
		expect([host.tools, host.editTab]).toEqual([true, 'basic']);
		host.edited(101);
		const fetchGrid = vi.spyOn(lib, 'fetchGrid');
		await host.close();
		expect(fetchGrid).toHaveBeenCalledTimes(1);
		expect(lib.thumbs.revisions.of(101)).toBe(1);
	});

	it('a viewer opened with a way back takes it on closing, and nothing else; edited photos load again', async () => {
		const { lib, host } = await setup();
		lib.selection.selectOnly(1, lib);
		const back = vi.fn(async () => {});
		host.show(2, false, back);
		host.edited(102);
		lib.refreshOnViewerClose = true;
		const fetchGrid = vi.spyOn(lib, 'fetchGrid');
		const setScrollTop = vi.spyOn(lib, 'setScrollTop');
		lib.viewerIndex = 3;
		host.moved(3);
		await host.close();
		expect(back).toHaveBeenCalledTimes(1);
		expect(fetchGrid).not.toHaveBeenCalled();
		expect(setScrollTop).not.toHaveBeenCalled();
		expect(lib.refreshOnViewerClose).toBe(false);
		expect(lib.thumbs.revisions.of(102)).toBe(1);
		// The next opening without one closes the usual way.
		host.show(1);
		await host.close();
		expect(back).toHaveBeenCalledTimes(1);
	});

	it('another view waits for the pending edit saves; a failed one keeps it from opening and says why', async () => {
		const { lib, host } = await setup();
		expect(await host.flushBeforeLeaving()).toBe(true);
		host.link.flush = () => Promise.reject('disk full');
		expect(await host.flushBeforeLeaving()).toBe(true);
		host.show(1);
		expect(await host.flushBeforeLeaving()).toBe(false);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.editSave', params: { error: 'disk full' } });
		host.link.flush = async () => {};
		expect(await host.flushBeforeLeaving()).toBe(true);
	});
});
