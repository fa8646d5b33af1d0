// The main page's line to the back end: the transport made when the page mounts, the
// typed commands over it and the page's own window. Before the page is connected every
// command and window service is refused with a text rather than sent nowhere.
import { createBackend, takeToken, type Backend, type BackendDeps } from '$lib/backend';
import { commandsOf, type Commands } from '$lib/commands';
import { setAddressToken } from '$lib/protocol-urls';
import { windowHandle, type WindowHandle } from '$lib/window-controls';

export const NOT_CONNECTED = 'the page is not connected to the back end';

// What connecting reads from and does to the browser: the first address, the tab's
// storage for the token, and dropping the token from the visible address.
export interface ConnectEnv {
	search: string;
	storage: Pick<Storage, 'getItem' | 'setItem'> | null;
	fetch: typeof fetch;
	hideToken: () => void;
	openTab?: (url: string) => void;
	onStreamError?: () => void;
	create?: (deps: BackendDeps) => Backend;
	handleOf?: (backend: Backend) => WindowHandle;
}

export class PageConnection {
	backend: Backend | null = null;
	windowHandle = $state<WindowHandle | null>(null);

	readonly commands: Commands = commandsOf({
		invoke: <T>(name: string, args?: Record<string, unknown>) =>
			this.backend ? this.backend.invoke<T>(name, args) : Promise.reject<T>(NOT_CONNECTED)
	});

	// The token comes from the first address (or the tab's storage after a reload); the
	// picture addresses carry it too. The address bar keeps it only until this ran.
	connect(env: ConnectEnv): Backend {
		const token = takeToken(env.search, env.storage);
		setAddressToken(token);
		const backend = (env.create ?? createBackend)({ fetch: env.fetch, token, openTab: env.openTab, onStreamError: env.onStreamError });
		this.backend = backend;
		this.windowHandle = (env.handleOf ?? ((b) => windowHandle(b)))(backend);
		if (env.search.includes('token=')) env.hideToken();
		return backend;
	}

	openUrl(url: string): Promise<void> {
		return this.backend ? this.backend.openUrl(url) : Promise.reject(NOT_CONNECTED);
	}

	// The folder chosen in the desktop's picker; null when the user cancelled. A picker
	// that cannot open (a browser tab has none) rejects with the shell's reason, so that
	// the caller can offer its own way to choose.
	chooseFolder(title: string): Promise<string | null> {
		return this.backend ? this.backend.pickFolder(title) : Promise.reject(NOT_CONNECTED);
	}
}
