// Opening and closing the slideshow from the page.
import { describe, expect, it, vi } from 'vitest';
import { FocusReturn } from '../shell/focus-return';
import { SlideshowHost } from './slideshow-host.svelte';

function setup(blocked = false, leaveViewer: () => Promise<boolean> = async () => true) {
	const lib = { statusMessage: null as { key: string } | null };
	const opener = { isConnected: true, focus: vi.fn() };
	const host = new SlideshowHost({ lib, blocked: () => blocked, focused: () => opener, leaveViewer, focusBack: new FocusReturn(() => null, async () => {}) });
	return { lib, opener, host };
}

describe('slideshow host', () => {
	it('opens with the ids and gives the focus back on close', async () => {
		const { host, opener } = setup();
		await host.start([3, 4]);
		expect([host.open, host.ids]).toEqual([true, [3, 4]]);
		await host.start([9]);
		expect(host.ids).toEqual([3, 4]);
		await host.close();
		expect(host.open).toBe(false);
		expect(opener.focus).toHaveBeenCalled();
	});

	it('an empty list says there is nothing to show; a blocked page opens nothing', async () => {
		const { host, lib } = setup();
		await host.start([]);
		expect([host.open, lib.statusMessage]).toEqual([false, { key: 'slideshow.noPhotos' }]);
		const blocked = setup(true);
		await blocked.host.start([1]);
		expect(blocked.host.open).toBe(false);
	});

	it('opens once the viewer’s pending edit saves have ended, and not when one failed', async () => {
		let saved!: (ok: boolean) => void;
		const { host } = setup(false, () => new Promise<boolean>((r) => (saved = r)));
		const starting = host.start([3, 4]);
		expect(host.open).toBe(false);
		saved(true);
		await starting;
		expect(host.ids).toEqual([3, 4]);
		const failing = setup(false, async () => false);
		await failing.host.start([3]);
		expect(failing.host.open).toBe(false);
	});
});
