// The main page's folder actions: adding a folder through the desktop's picker (or the
// Folder Manager's tree where there is no picker, as in a browser tab), showing a folder
// in the file manager, and refreshing a folder's thumbnails. Outcomes and failures are
// status messages; the refresh is refused while one is being asked for.
import type { Commands } from '$lib/commands';
import { errorText } from '$lib/i18n/format';
import { failedMessage } from '$lib/i18n/message';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { folderIdAt } from './item-menu.svelte';

export interface FolderActionsDeps {
	lib: Pick<LibraryState, 'statusMessage' | 'currentFolder' | 'groups'> & Partial<Pick<LibraryState, 'viewerIndex' | 'grouped'>>;
	commands: Pick<Commands, 'addFolder' | 'openFolderInExplorer' | 'refreshFolderThumbnails'>;
	// The chosen folder, null when cancelled; rejects when no picker can open.
	pickFolder: (title: string) => Promise<string | null>;
	openFolderManager: () => void;
	translate: (key: string) => string;
}

export class FolderActions {
	refreshBusy = $state(false);

	constructor(private readonly d: FolderActionsDeps) {}

	// The folder of the Folder menu: the viewed item's with the viewer open, else the
	// current folder.
	menuFolderId(): number | null {
		const { viewerIndex = -1, grouped = true, groups } = this.d.lib;
		if (viewerIndex >= 0) return folderIdAt(viewerIndex, groups, grouped);
		const folder = this.d.lib.currentFolder;
		return folder >= 0 ? (this.d.lib.groups[folder]?.id ?? null) : null;
	}

	// The scan reports what it finds; a folder the back end refuses says why in the status.
	async add(): Promise<void> {
		let path: string | null;
		try {
			path = await this.d.pickFolder(this.d.translate('page.dialog.importFolder'));
		} catch {
			this.d.openFolderManager();
			return;
		}
		if (!path) return;
		const { lib } = this.d;
		await this.d.commands.addFolder(path).catch((e) => (lib.statusMessage = failedMessage('page.msg.addFolderFailed', e)));
	}

	open(folderId: number | null): void {
		const { lib } = this.d;
		lib.statusMessage = null;
		if (folderId === null) return;
		this.d.commands.openFolderInExplorer(folderId).catch((e) => (lib.statusMessage = { key: 'page.msg.openFolder', params: { error: errorText(e) } }));
	}

	async refreshThumbnails(folderId: number | null): Promise<void> {
		const { lib } = this.d;
		if (folderId === null || this.refreshBusy) return;
		this.refreshBusy = true;
		lib.statusMessage = { key: 'page.msg.folderThumbnailRefreshWaiting' };
		try {
			const reply = await this.d.commands.refreshFolderThumbnails(folderId);
			const key = reply.pause_requested ? 'page.msg.folderThumbnailRefreshPaused' : 'page.msg.folderThumbnailRefreshStarted';
			lib.statusMessage = { key, params: { count: reply.count } };
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.folderThumbnailRefreshFailed', params: { error: errorText(e) } };
		} finally {
			this.refreshBusy = false;
		}
	}
}
