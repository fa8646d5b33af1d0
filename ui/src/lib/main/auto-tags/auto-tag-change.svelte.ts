// What follows a change of automatic tags (the automatic tags view reports one, or the status
// poll sees a scan end): the captions of the photos under review are drawn again and the grid
// and timeline fetched at once, keeping the viewer on its item, with a failure on the status
// line. And the selection tray's automatic tags: those of the one selected item while the
// viewer is closed, reloaded when the selection, the language or the change count moves on.
import type { AutoTagRow, Id } from '$lib/backend-types';
import { RequestCounter } from '$lib/guards';
import type { Locale } from '$lib/i18n/catalogue';
import { errorText } from '$lib/i18n/format';
import type { FetchOptions, Message } from '$lib/library/library-state.svelte';

export interface AutoTagChangeTarget {
	captions: { invalidate(ids: readonly Id[]): void };
	captionInvalidation: number;
	statusMessage: Message | null;
	fetchBoth(o?: FetchOptions): Promise<unknown>;
}

export async function autoTagChangeStep(lib: AutoTagChangeTarget, reviewIds: readonly Id[], viewerId: Id | null): Promise<void> {
	if (reviewIds.length > 0) {
		lib.captions.invalidate(reviewIds);
		lib.captionInvalidation += 1;
	}
	try {
		await (viewerId !== null ? lib.fetchBoth({ keepViewer: true, viewerId }) : lib.fetchBoth({ keepViewer: true }));
	} catch (e) {
		lib.statusMessage = { key: 'page.msg.tagsRefresh', params: { error: errorText(e) } };
	}
}

export const TRAY_AUTO_TAG_LIMIT = 12;

export type TrayAutoTag = Pick<AutoTagRow, 'concept_id' | 'label' | 'status'>;

export class TrayAutoTags {
	list = $state.raw<TrayAutoTag[]>([]);
	#requests = new RequestCounter();

	constructor(private readonly load: (ids: Id[], locale: Locale) => Promise<AutoTagRow[]>) {}

	// Called whenever the selection, the viewer, the language or the change count moves on; a
	// reply that comes after a newer call is dropped. A failed request leaves the group empty
	// (the tray shows no tags rather than stale ones).
	async update(selected: readonly Id[], viewerOpen: boolean, locale: Locale): Promise<void> {
		const ticket = this.#requests.next();
		if (selected.length !== 1 || viewerOpen) {
			this.list = [];
			return;
		}
		let rows: AutoTagRow[] = [];
		try {
			rows = await this.load([selected[0]], locale);
		} catch {
			rows = [];
		}
		if (!this.#requests.isCurrent(ticket)) return;
		this.list = rows
			.filter((r) => r.status !== 'rejected')
			.slice(0, TRAY_AUTO_TAG_LIMIT)
			.map((r) => ({ concept_id: r.concept_id, label: r.label, status: r.status }));
	}
}
