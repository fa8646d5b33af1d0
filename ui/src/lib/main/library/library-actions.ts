// The writes of user data from the page: star, rating, tag and rotation, from the Image
// menu, the keys, the item menu, the selection tray and the viewer. Each sends its
// command and, once it succeeded, changes the page's own copy of the items' flags (the
// grid is not fetched again; star, rating and rotation show at once). A failure leaves
// the flags as they were and says why in the status line.
import type { Id } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import type { Locale } from '$lib/i18n/catalogue';
import { joinList } from '$lib/i18n/format';
import { failedMessage } from '$lib/i18n/message';
import { rotatedDegrees, starredRating, withRating, withRotation } from '$lib/library/flag-updates';
import type { LibraryState, Message } from '$lib/library/library-state.svelte';

type ActionLibrary = Pick<
	LibraryState,
	| 'ids'
	| 'flags'
	| 'selection'
	| 'filter'
	| 'options'
	| 'captions'
	| 'captionInvalidation'
	| 'statusMessage'
	| 'viewerIndex'
	| 'gridFetches'
	| 'refreshOnViewerClose'
	| 'updateFlags'
	| 'turnAspects'
	| 'recomputeSelection'
	| 'scheduleRefresh'
	| 'cancelScheduledRefresh'
	| 'fetchTimeline'
>;

export interface LibraryActionDeps {
	lib: ActionLibrary;
	commands: Pick<Commands, 'setStar' | 'setRating' | 'editTag' | 'rotate'>;
	locale: () => Locale;
}

export const ROTATE_DELTAS = [90, -90] as const;

export class LibraryActions {
	constructor(private readonly d: LibraryActionDeps) {}

	#sidecarOnly(folders: unknown): Message | null {
		if (!Array.isArray(folders) || folders.length === 0) return null;
		return { key: 'page.msg.sidecarOnly', params: { folders: joinList(folders.map(String), this.d.locale()) } };
	}

	#selected(): Id[] {
		return [...this.d.lib.selection.ids];
	}

	// Set the star of the selection, or clear it when every selected item has it.
	async toggleStar(): Promise<void> {
		const { lib } = this.d;
		const ids = this.#selected();
		if (ids.length === 0) return;
		const star = !lib.selection.allStarred();
		let folders: string[];
		try {
			folders = await this.d.commands.setStar(ids, star);
		} catch (e) {
			lib.statusMessage = failedMessage('page.msg.starFailed', e);
			return;
		}
		const wanted = new Set(ids);
		lib.updateFlags(wanted, (f) => withRating(f, starredRating(f, star)));
		for (const id of ids) lib.selection.starred.set(id, star);
		lib.recomputeSelection();
		lib.statusMessage = this.#sidecarOnly(folders);
		if (lib.filter.star) lib.scheduleRefresh();
	}

	async rate(rating: number): Promise<void> {
		const { lib } = this.d;
		const ids = this.#selected();
		if (ids.length === 0 || !Number.isInteger(rating) || rating < 0 || rating > 5) return;
		let folders: string[];
		try {
			folders = await this.d.commands.setRating(ids, rating);
		} catch (e) {
			lib.statusMessage = failedMessage('page.msg.ratingFailed', e);
			return;
		}
		lib.updateFlags(new Set(ids), (f) => withRating(f, rating));
		for (const id of ids) lib.selection.starred.set(id, rating > 0);
		lib.recomputeSelection();
		lib.statusMessage =
			this.#sidecarOnly(folders) ?? (rating > 0 ? { key: 'page.msg.rating', params: { rating } } : { key: 'page.msg.ratingRemoved' });
		if (lib.filter.star) lib.scheduleRefresh();
	}

	async addTag(tag: string): Promise<void> {
		const { lib } = this.d;
		const ids = this.#selected();
		if (ids.length === 0 || tag.trim() === '') return;
		let folders: string[];
		try {
			folders = await this.d.commands.editTag(ids, tag, true);
		} catch (e) {
			lib.statusMessage = failedMessage('page.msg.tagFailed', e);
			return;
		}
		this.#tagsChanged(ids);
		// The viewer reloads its item's details on the selection tick: the new tag shows at once.
		lib.recomputeSelection();
		lib.statusMessage = this.#sidecarOnly(folders) ?? { key: 'page.msg.tagAdded', params: { tag: tag.trim() } };
		if (lib.filter.text.trim() !== '') lib.scheduleRefresh();
	}

	#tagsChanged(ids: readonly Id[]): void {
		const { lib } = this.d;
		if (lib.options.ui.thumbnail_label !== 'tags') return;
		lib.captions.invalidate(ids);
		lib.captionInvalidation += 1;
	}

	// The viewer removed a user tag or an automatic tag of its item.
	tagsChangedInViewer(id: Id): void {
		const { lib } = this.d;
		this.#tagsChanged([id]);
		if (lib.filter.text.trim() === '') return;
		if (lib.viewerIndex >= 0) {
			lib.cancelScheduledRefresh();
			lib.gridFetches.invalidate();
			lib.refreshOnViewerClose = true;
			void lib.fetchTimeline().catch((e) => (lib.statusMessage = failedMessage('page.msg.tagsRefresh', e)));
		} else {
			lib.scheduleRefresh();
		}
	}

	// Turns the items by a quarter turn (90 clockwise, -90 counter-clockwise).
	async rotate(ids: readonly Id[], delta: number): Promise<void> {
		const { lib } = this.d;
		const distinct = [...new Set(ids)];
		if (distinct.length === 0) return;
		let folders: string[];
		try {
			folders = await this.d.commands.rotate(distinct, delta);
		} catch (e) {
			lib.statusMessage = failedMessage('page.msg.rotateFailed', e);
			return;
		}
		const turned = lib.updateFlags(new Set(distinct), (f) => withRotation(f, rotatedDegrees(f, delta)));
		lib.turnAspects(turned);
		lib.recomputeSelection();
		lib.statusMessage = this.#sidecarOnly(folders);
	}
}
