// The main page's long-running flows, built once and tied together: the imports (the
// card and the status text), the first scan's follow-up, the update policy, the Folder
// Manager's line to the back end, finishing the setup wizard and the pause buttons.
import type { Unlisten } from '$lib/backend';
import type { FastIndexStatus, RootSetting } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import type { FolderManagerDeps } from '$lib/folders/folder-manager.svelte';
import type { MessageParams } from '$lib/i18n/catalogue';
import type { Message } from '$lib/i18n/message';
import type { LibraryState } from '$lib/library/library-state.svelte';
import type { Timers } from '$lib/library/timers';
import { shownError } from '$lib/not-in-build';
import type { AppOptions } from '$lib/options';
import { FirstScanFlow } from './first-scan.svelte';
import { endStartMessage, ImportState } from './import-state.svelte';
import { takeOptions } from '../shell/option-saves.svelte';
import type { ScanNotices } from './scan-notices.svelte';
import { finishSetup } from './setup-finish';
import { UpdateFlow } from '../update/update-flow.svelte';
import type { UpdateState, UpdateStorage } from '../update/update-state.svelte';
import type { WorkerPause } from './worker-pause.svelte';

export interface PageFlowDeps {
	commands: Commands;
	lib: LibraryState;
	notices: ScanNotices;
	pause: WorkerPause;
	update: UpdateState;
	storage: () => UpdateStorage;
	timers: Timers;
	setLocale: (locale: string) => void;
	translate: (key: string, params?: MessageParams) => string;
	setSettingsWarning: (warning: Message | null) => void;
	// Subscribes to `fast-index-changed` once the page is connected.
	listenFastIndex: (handler: (status: FastIndexStatus) => void) => Promise<Unlisten>;
}

export function createPageFlows(d: PageFlowDeps) {
	const { commands, lib } = d;
	const shown = (e: unknown) => shownError(e, (key) => d.translate(key));
	const take = (o: unknown) => (takeOptions(lib, o), lib.options);
	const imports: ImportState = new ImportState({
		notices: d.notices,
		timers: d.timers,
		thumbnailLabels: (ids) => commands.thumbnailLabels(ids),
		rootFinished: (root, error) => firstScan.rootFinished(root, error),
		importEnded: () => endStartMessage(lib)
	});
	const firstScan = new FirstScanFlow({
		commands,
		options: () => lib.options,
		takeOptions: take,
		results: imports.results,
		timers: d.timers,
		shownError: shown,
		setSettingsWarning: (text) => d.setSettingsWarning(text),
		translate: d.translate
	});
	const updateFlow = new UpdateFlow({
		state: d.update,
		commands,
		storage: d.storage,
		timers: d.timers,
		clock: () => Date.now(),
		policy: () => lib.options.update_policy,
		setStatus: (m) => (lib.statusMessage = m),
		shownError: shown
	});
	const folderBackend: Pick<FolderManagerDeps, 'commands' | 'listenFastIndex' | 'translate' | 'shownError'> = {
		commands,
		listenFastIndex: d.listenFastIndex,
		translate: (key) => d.translate(key),
		shownError: shown
	};

	// The wizard's finish: it stays open with the reason when this fails.
	async function finishWizard(options: AppOptions, settings: RootSetting[] | null, scan: boolean): Promise<void> {
		const deps = {
			commands,
			takeOptions: take,
			setLocale: d.setLocale,
			setStatus: (m: Message) => (lib.statusMessage = m),
			translate: (key: string) => d.translate(key),
			shownError: shown,
			importStarted: (roots: string[]) => imports.started(roots),
			importFailed: (roots: string[], error: string) => imports.startFailed(roots, error),
			importRunning: () => imports.active,
			prepareModel: () => void firstScan.prepareModel(),
			scanStarted: (roots: string[]) => firstScan.scanStarted(roots)
		};
		await finishSetup(deps, options, settings, scan);
		d.setSettingsWarning(null);
		lib.throttle.request();
	}

	async function togglePause(worker: 'import' | 'thumbnails'): Promise<void> {
		const error = await d.pause.toggle(worker, (paused) => (worker === 'import' ? commands.setImportPaused(paused) : commands.setThumbnailPaused(paused)));
		if (error !== null) lib.statusMessage = { key: 'page.pause.error', params: { error } };
	}

	function close(): void {
		imports.close();
		firstScan.close();
		updateFlow.close();
	}

	return { shown, imports, firstScan, updateFlow, folderBackend, finishWizard, togglePause, close };
}
