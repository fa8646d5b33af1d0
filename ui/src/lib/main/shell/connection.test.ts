// The page's line to the back end: refused before it is made, the token taken from the
// first address (or the tab's storage) and then hidden, and calls sent to the back end.
import { describe, expect, it, vi } from 'vitest';
import type { Backend, BackendDeps } from '$lib/backend';
import { TOKEN_STORAGE_KEY } from '$lib/backend';
import { gridThumbUrl, setAddressToken } from '$lib/protocol-urls';
import { NOT_CONNECTED, PageConnection } from './connection.svelte';

function storage(initial: Record<string, string> = {}) {
	const data = { ...initial };
	return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
}

function fakeBackend() {
	const made: BackendDeps[] = [];
	const backend = {
		invoke: vi.fn(async (name: string) => `reply of ${name}`),
		openUrl: vi.fn(async () => {}),
		pickFolder: vi.fn(async (): Promise<string | null> => Promise.reject('no picker'))
	};
	const create = (deps: BackendDeps) => (made.push(deps), backend as unknown as Backend);
	return { made, backend, create };
}

describe('PageConnection', () => {
	it('refuses commands and services before it is connected', async () => {
		const c = new PageConnection();
		await expect(c.commands.config()).rejects.toBe(NOT_CONNECTED);
		await expect(c.openUrl('https://example.org/')).rejects.toBe(NOT_CONNECTED);
		await expect(c.chooseFolder('t')).rejects.toBe(NOT_CONNECTED);
	});

	it('takes the token from the first address, keeps it for a reload, and hides it', async () => {
		const { made, backend, create } = fakeBackend();
		const tab = storage();
		const hideToken = vi.fn();
		const c = new PageConnection();
		c.connect({ search: '?token=abc', storage: tab, fetch: vi.fn(), hideToken, create, handleOf: () => ({ insideShell: true }) as never });
		expect(made[0].token).toBe('abc');
		expect(tab.data[TOKEN_STORAGE_KEY]).toBe('abc');
		expect(hideToken).toHaveBeenCalled();
		expect(gridThumbUrl(5, false, 0)).toContain('/t/abc/');
		expect(c.windowHandle).toEqual({ insideShell: true });
		expect(await c.commands.config()).toBe('reply of config');
		expect(backend.invoke).toHaveBeenCalledWith('config', undefined);
		await expect(c.chooseFolder('t')).rejects.toBe('no picker');

		const reload = new PageConnection();
		const hideAgain = vi.fn();
		reload.connect({ search: '', storage: tab, fetch: vi.fn(), hideToken: hideAgain, create, handleOf: () => ({}) as never });
		expect(made[1].token).toBe('abc');
		expect(hideAgain).not.toHaveBeenCalled();
		setAddressToken(null);
	});
});
