// Resetting the edits of the selected photos (the Image menu, the item menu): which ids
// qualify, the confirmation dialog's state, the command, and the thumbnails of the photos
// reset (their rendered edit is gone, so they get a new revision).
import type { Id, ResetEditsReply } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import type { Locale } from '$lib/i18n/catalogue';
import { errorText, joinList } from '$lib/i18n/format';
import { flagVideo } from '$lib/library/grid-reply';
import type { LibraryState, Message } from '$lib/library/library-state.svelte';
import type { Focusable } from '../shell/settings-dialog.svelte';
import { focusControl } from '$lib/focus-by-input';

type ResetLibrary = Pick<LibraryState, 'ids' | 'flags' | 'selection' | 'thumbs' | 'viewerIndex' | 'statusMessage' | 'recomputeSelection' | 'bumpRevisions'>;

export interface ResetDialogDeps {
	lib: ResetLibrary;
	commands: Pick<Commands, 'resetPhotoEdits'>;
	locale: () => Locale;
}

// The selected photos with a stored edit, in grid order.
export function resettableIds(lib: Pick<LibraryState, 'ids' | 'flags' | 'selection' | 'thumbs'>): Id[] {
	const out: Id[] = [];
	for (let i = 0; i < lib.ids.length; i++) {
		const id = lib.ids[i];
		if (lib.selection.has(id) && !flagVideo(lib.flags[i]) && lib.thumbs.edited.has(id)) out.push(id);
	}
	return out;
}

// Up to four parts joined for the locale; "nothing to reset" without any.
export function resetMessage(reply: ResetEditsReply, locale: Locale): Message {
	const list = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
	const parts: Message[] = [];
	const reset = list(reply.reset);
	if (reset.length > 0) parts.push({ key: 'page.msg.resetCount', params: { count: reset.length } });
	const folderPart = (key: string, folders: string[]) => folders.length > 0 && parts.push({ key, params: { folders: joinList(folders, locale) } });
	folderPart('page.msg.resetSkippedFolders', list(reply.failed));
	folderPart('page.msg.resetRecovered', list(reply.recovered));
	folderPart('page.msg.resetNeedsScan', list(reply.needs_rescan));
	if (parts.length === 0) return { key: 'page.msg.resetNone' };
	// The joint is not a catalogue key, so the catalogue gives it back as it is.
	const joint = locale === 'ja' ? '／' : ' / ';
	return parts.reduceRight((next, part) => ({ ...part, then: { key: joint, then: next } }));
}

export class ResetDialog {
	open = $state(false);
	running = $state(false);
	ids = $state.raw<Id[]>([]);
	#returnFocus: Focusable | null = null;

	constructor(private readonly d: ResetDialogDeps) {}

	// Opens for the selected photos with edits; says so when there are none.
	request(focus: Focusable | null): void {
		const { lib } = this.d;
		if (lib.viewerIndex >= 0 || this.running || lib.selection.count === 0) return;
		const ids = resettableIds(lib);
		if (ids.length === 0) {
			lib.statusMessage = { key: 'page.msg.noResettableEdits' };
			focusControl(focus);
			return;
		}
		this.ids = ids;
		this.#returnFocus = focus;
		this.open = true;
	}

	cancel(): void {
		if (this.running) return;
		this.#close();
	}

	#close(): void {
		this.open = false;
		this.ids = [];
		const focus = this.#returnFocus;
		this.#returnFocus = null;
		if (focus?.isConnected) focusControl(focus);
	}

	async confirm(): Promise<void> {
		if (!this.open || this.running || this.ids.length === 0) return;
		const { lib } = this.d;
		this.running = true;
		try {
			const reply = await this.d.commands.resetPhotoEdits(this.ids);
			const reset = (Array.isArray(reply?.reset) ? reply.reset : []).filter((id): id is Id => typeof id === 'number');
			for (const id of reset) {
				lib.thumbs.edited.delete(id);
				lib.thumbs.viewerEdited.delete(id);
			}
			lib.thumbs.revisions.bump(reset);
			lib.bumpRevisions();
			lib.recomputeSelection();
			lib.statusMessage = resetMessage(reply, this.d.locale());
		} catch (e) {
			lib.statusMessage = { key: 'page.msg.resetFailed', params: { error: errorText(e) } };
		} finally {
			this.running = false;
			this.#close();
		}
	}
}
