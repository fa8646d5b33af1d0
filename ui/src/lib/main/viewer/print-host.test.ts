// Opening the print preview: the printable photos, after the viewer's pending saves.
import { describe, expect, it } from 'vitest';
import { PrintHost } from './print-host.svelte';

describe('PrintHost', () => {
	it('opens with the printable ids once the saves have ended', async () => {
		const statuses: unknown[] = [];
		let done: () => void = () => {};
		const host = new PrintHost({ printable: () => [4, 9], flush: () => new Promise<void>((r) => (done = r)), setStatus: (m) => statuses.push(m) });
		const opening = host.show();
		expect(host.open).toBe(false);
		done();
		await opening;
		expect(host.ids).toEqual([4, 9]);
		host.close();
		expect(host.open).toBe(false);
	});

	it('stays closed without photos, and says why when the saves failed', async () => {
		const statuses: unknown[] = [];
		const none = new PrintHost({ printable: () => [], flush: async () => {}, setStatus: (m) => statuses.push(m) });
		await none.show();
		expect(none.open).toBe(false);
		const failing = new PrintHost({ printable: () => [1], flush: () => Promise.reject(new Error('disk full')), setStatus: (m) => statuses.push(m) });
		await failing.show();
		expect(failing.open).toBe(false);
		expect(statuses).toEqual([{ key: 'page.msg.editSave', params: { error: 'disk full' } }]);
	});
});
