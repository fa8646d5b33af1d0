// The Folder Manager's state: the folder tree, the saved settings and the working list
// the user edits, the policy choice for the selected folder, OK, and (in normal mode)
// the fast-index switch. Nothing of the list is saved before OK; in draft mode (the
// setup wizard's) OK only hands the list back. After the dialog closed, late replies
// and events change nothing.
import type { Unlisten } from '$lib/backend';
import type { FastIndexStatus, RootPolicy, RootSetting } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { copySettings, effectivePolicy, governingSetting, inherited, watchedFolders, withPolicy } from './coverage';
import { FolderTree, type FolderEntry } from './folder-tree.svelte';

export interface FolderManagerDeps {
	commands: Pick<Commands, 'folderChildren' | 'folderManagerSettings' | 'applyFolderManager' | 'fastIndexStatus' | 'setFastIndexEnabled'>;
	// Subscribes to `fast-index-changed`.
	listenFastIndex: (handler: (status: FastIndexStatus) => void) => Promise<Unlisten>;
	// A catalogue text, and a failure as the user reads it.
	translate: (key: string) => string;
	shownError: (e: unknown) => string;
	draftMode: boolean;
	initialSettings?: readonly RootSetting[] | null;
	onconfirm?: (settings: RootSetting[]) => void;
	onclose: () => void;
}

const NO_FAST_INDEX: FastIndexStatus = { available: false, enabled: false, enabling: false, message: null };

export class FolderManagerState {
	readonly tree: FolderTree;
	saved = $state.raw<RootSetting[]>([]);
	working = $state.raw<RootSetting[]>([]);
	// The opening calls answered: only then may OK save the list.
	loaded = $state(false);
	opening = $state(true);
	saving = $state(false);
	generalError = $state('');
	helpShown = $state(false);
	fast = $state<FastIndexStatus>({ ...NO_FAST_INDEX });
	fastBusy = $state(false);
	fastError = $state('');
	#closed = false;
	#unlisten: Unlisten | null = null;

	constructor(private readonly d: FolderManagerDeps) {
		this.tree = new FolderTree({
			folderChildren: (path) => d.commands.folderChildren(path),
			failedText: (e) => `${d.translate('folder.openFolderError')}: ${d.shownError(e)}`
		});
	}

	get draftMode(): boolean {
		return this.d.draftMode;
	}

	async open(): Promise<void> {
		const { commands, translate } = this.d;
		if (!this.d.draftMode) void this.#openFastIndex();
		try {
			const [roots, settings] = await Promise.all([commands.folderChildren(null), commands.folderManagerSettings()]);
			if (this.#closed) return;
			this.tree.roots = Array.isArray(roots?.entries) ? roots.entries : [];
			this.saved = copySettings(settings ?? []);
			const initial = this.d.draftMode && this.d.initialSettings ? this.d.initialSettings : this.saved;
			this.working = copySettings(initial);
			this.loaded = true;
		} catch (e) {
			if (this.#closed) return;
			this.generalError = `${translate('folder.openError')}: ${this.d.shownError(e)}`;
		} finally {
			this.opening = false;
		}
	}

	async #openFastIndex(): Promise<void> {
		const { commands, translate } = this.d;
		commands.fastIndexStatus().then(
			(status) => !this.#closed && (this.fast = status),
			(e) => !this.#closed && (this.fastError = `${translate('folder.indexStatusError')}: ${this.d.shownError(e)}`)
		);
		try {
			const off = await this.d.listenFastIndex((status) => !this.#closed && (this.fast = status));
			if (this.#closed) off();
			else this.#unlisten = off;
		} catch (e) {
			if (!this.#closed) this.fastError = `${translate('folder.indexNotificationError')}: ${this.d.shownError(e)}`;
		}
	}

	// ---- the selected folder and its policy ----

	get selectedPolicy(): RootPolicy | null {
		return this.tree.selected ? effectivePolicy(this.tree.selected, this.working) : null;
	}

	get selectedInherited(): boolean {
		return this.tree.selected !== '' && inherited(this.tree.selected, this.working);
	}

	policyOf(path: string): RootPolicy | null {
		return effectivePolicy(path, this.working);
	}

	governing(path: string): RootSetting | null {
		return governingSetting(path, this.working);
	}

	get choicesDisabled(): boolean {
		return this.tree.selected === '' || this.saving;
	}

	choose(policy: RootPolicy): void {
		if (this.choicesDisabled) return;
		this.working = withPolicy(this.working, this.tree.selected, policy);
	}

	get watched(): RootSetting[] {
		return watchedFolders(this.working);
	}

	selectEntry(entry: FolderEntry): void {
		this.tree.select(entry.path);
	}

	// ---- OK, cancel, fast index ----

	// OK never replaces the saved roots with a list that was not loaded.
	get confirmDisabled(): boolean {
		return this.saving || !this.loaded;
	}

	async confirm(): Promise<void> {
		if (this.saving || !this.loaded) return;
		this.saving = true;
		this.generalError = '';
		try {
			if (this.d.draftMode) {
				if (!this.d.onconfirm) throw this.d.translate('folder.confirmUnavailable');
				this.d.onconfirm(copySettings(this.working));
			} else {
				await this.d.commands.applyFolderManager(copySettings(this.working));
			}
			if (this.#closed) return;
			this.d.onclose();
		} catch (e) {
			if (!this.#closed) this.generalError = `${this.d.translate('folder.saveError')}: ${this.d.shownError(e)}`;
		} finally {
			this.saving = false;
		}
	}

	// Cancel, the close button, Escape and the backdrop: only while not saving.
	cancel(): void {
		if (!this.saving) this.d.onclose();
	}

	get fastButtonDisabled(): boolean {
		return !this.fast.available || this.fastBusy || this.fast.enabling || this.saving;
	}

	async toggleFastIndex(): Promise<void> {
		if (this.fastBusy || this.fast.enabling) return;
		this.fastBusy = true;
		this.fastError = '';
		try {
			const status = await this.d.commands.setFastIndexEnabled(!this.fast.enabled);
			if (!this.#closed) this.fast = status;
		} catch (e) {
			if (!this.#closed) this.fastError = this.d.shownError(e);
		} finally {
			this.fastBusy = false;
		}
	}

	close(): void {
		this.#closed = true;
		this.tree.close();
		this.#unlisten?.();
		this.#unlisten = null;
	}
}
