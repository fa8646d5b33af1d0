// The export dialog's state and its run: the last choices stay for the next export while
// the page lives; the run flushes the viewer's pending edit saves, asks for a folder (in the
// desktop's picker, or in the page's own folder tree where there is none, as in a browser
// tab), closes the dialog and shows the back end's progress and result in the status message.
import type { ExportReply, Id, PhotoMetadata } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import type { Locale } from '$lib/i18n/catalogue';
import { errorText, formatCount } from '$lib/i18n/format';
import type { FolderChoice } from '$lib/folders/folder-choice.svelte';
import type { Message } from '$lib/library/library-state.svelte';
import { logFailure } from '$lib/quiet-failure';

export const EXPORT_SIZES = [0, 2560, 1600, 1024, 640] as const;
export const EXPORT_QUALITIES = [95, 85, 70] as const;
export const PHOTO_METADATA: readonly PhotoMetadata[] = ['keep', 'without_location', 'none'];

export interface ExportProgress {
	done: number;
	total: number;
	failed: number;
}

export interface ExportRunDeps {
	commands: Pick<Commands, 'exportItems'>;
	selectedIds: () => Id[];
	locale: () => Locale;
	translate: (key: string) => string;
	setStatus: (m: Message) => void;
	// The desktop's folder picker: the chosen folder, null when cancelled; rejects when
	// there is no picker.
	pickFolder: (title: string) => Promise<string | null>;
	// The page's own folder tree, shown by the dialog while it chooses.
	choice: FolderChoice;
	// the viewer's flush while it is open, else null
	viewerFlush: () => (() => Promise<void>) | null;
	listenProgress: (handler: (p: ExportProgress) => void) => Promise<() => void>;
	now: () => number;
}

// The completion status: counts for the locale, failures joined by its list separator.
export function exportDoneMessage(done: number, total: number, failures: readonly string[], seconds: number, folder: string, locale: Locale): Message {
	const m: Message = {
		key: 'page.export.progressDone',
		params: { done: formatCount(done, locale), total: formatCount(total, locale), failed: formatCount(failures.length, locale), seconds: seconds.toFixed(1), folder }
	};
	if (failures.length > 0) m.then = { key: 'page.export.failures', params: { files: failures.join(locale === 'ja' ? '、' : ', ') } };
	return m;
}

export function progressMessage(p: ExportProgress, locale: Locale): Message {
	return { key: 'page.export.progressStart', params: { done: formatCount(p.done, locale), total: formatCount(p.total, locale), failed: formatCount(p.failed, locale) } };
}

export class ExportRun {
	open = $state(false);
	exporting = $state(false);
	size = $state<number>(0);
	quality = $state<number>(85);
	photoMetadata = $state<PhotoMetadata>('keep');

	constructor(private readonly d: ExportRunDeps) {}

	get choice(): FolderChoice {
		return this.d.choice;
	}

	// Opening: only while no export runs and something is selected.
	show(): boolean {
		if (this.exporting || this.d.selectedIds().length === 0) return false;
		this.open = true;
		return true;
	}

	cancel(): void {
		if (!this.exporting) this.open = false;
	}

	async run(): Promise<void> {
		if (this.exporting) return;
		this.exporting = true;
		const ids = this.d.selectedIds();
		const max = Number(this.size);
		const quality = Number(this.quality);
		const photoMetadata = this.photoMetadata;
		const locale = this.d.locale();
		let unlisten: (() => void) | null = null;
		try {
			const flush = this.d.viewerFlush();
			if (flush) await flush();
			if (ids.length === 0) return;
			const dir = await this.#pickFolder(this.d.translate('page.export.folderTitle'));
			if (!dir) return;
			this.open = false;
			this.d.setStatus(progressMessage({ done: 0, total: ids.length, failed: 0 }, locale));
			const started = this.d.now();
			unlisten = await this.d.listenProgress((p) => this.d.setStatus(progressMessage(p, locale)));
			const reply: ExportReply = await this.d.commands.exportItems(ids, dir, max, quality, photoMetadata);
			const [done, failures] = Array.isArray(reply) ? reply : [0, []];
			const seconds = (this.d.now() - started) / 1000;
			this.d.setStatus(exportDoneMessage(Number(done) || 0, ids.length, Array.isArray(failures) ? failures : [], seconds, dir, locale));
		} catch (e) {
			this.open = false;
			this.d.setStatus({ key: 'page.export.failed', params: { error: errorText(e) } });
		} finally {
			unlisten?.();
			this.exporting = false;
		}
	}

	async #pickFolder(title: string): Promise<string | null> {
		try {
			return await this.d.pickFolder(title);
		} catch (e) {
			logFailure('the folder picker')(e);
			return this.d.choice.choose(title);
		}
	}
}
