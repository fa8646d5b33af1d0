// The first import after the setup, followed to its end: each finished root is taken
// off the options' pending roots (one completion at a time, in order); a failed root
// leaves the setup resumable; when none is left, automatic tag suggestions run for the
// new photos when they were asked for, after the model is prepared. The offer to review
// the suggestions is kept in the options too, and made again at the next start, until no
// suggestion is left or the user dismisses it. Request counters void the awaits of a run or
// a preparation that was stopped, dismissed or replaced.
import type { AutoTagStatus } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import type { MessageParams } from '$lib/i18n/catalogue';
import type { Message } from '$lib/i18n/message';
import type { Timers } from '$lib/library/timers';
import type { AppOptions } from '$lib/options';
import { pathKey } from '$lib/path-key';

export const POLL_MS = 1000;

export type FlowStage = '' | 'preparing' | 'scanning' | 'done' | 'error';
// A catalogue text, a text the back end gave, or the auto-tag status's own message as it
// stands when shown (after an optional catalogue prefix), so it follows a change of language.
export type ShownText = { key: string; params?: MessageParams } | { text: string };
export type FlowText = ShownText | { status: true; prefix?: string };

// Thrown inside a run when what went wrong is what the auto-tag status now says.
const STATUS_FAILURE = Symbol('the auto-tag status message');

export interface FirstScanDeps {
	commands: Pick<
		Commands,
		| 'getAppOptions'
		| 'setAppOptions'
		| 'retrySetupScans'
		| 'photoIdsUnderRoots'
		| 'autoTagStatus'
		| 'prepareAutoTagModel'
		| 'startAutoTagScan'
		| 'stopAutoTagScan'
		| 'autoTagCounts'
	>;
	options: () => AppOptions;
	takeOptions: (options: unknown) => AppOptions;
	// Results of finished roots since the page started, by path key.
	results: ReadonlyMap<string, string | null>;
	timers: Timers;
	shownError: (e: unknown) => string;
	setSettingsWarning: (warning: Message) => void;
	translate: (key: string, params?: MessageParams) => string;
}

export interface FirstScanNoticeView {
	title: string;
	text: ShownText | null;
	button: { label: string; action: 'resume' | 'retryTags' | 'stop' | 'review' | 'retryModel'; disabled: boolean } | null;
}

export class FirstScanFlow {
	stage = $state<FlowStage>('');
	message = $state<FlowText | null>(null);
	busy = $state(false);
	resumable = $state(false);
	noPhotos = $state(false);
	resumeRoots = $state.raw<string[]>([]);
	photoIds = $state.raw<number[]>([]);
	preparing = $state(false);
	prepError = $state('');
	prepMessage = $state<FlowText | null>(null);
	// The latest status this flow asked for: the page's own poll may lag behind it.
	#seen = $state.raw<AutoTagStatus | null>(null);
	#prepEverStarted = false;
	// Both close with the flow. A run's or preparation's own flags (busy, preparing) still
	// settle while it is the latest one, closed or not.
	#runs = new RequestCounter();
	#preps = new RequestCounter();
	#queue: Promise<void> = Promise.resolve();

	constructor(private readonly d: FirstScanDeps) {}

	// ---- after the wizard, and at start ----

	scanStarted(roots: string[]): void {
		this.resumeRoots = [...roots];
		this.resumable = false;
		this.stage = '';
		this.message = null;
		this.photoIds = [];
	}

	// At start: pending roots whose results were all recorded since the page started are
	// completed now; otherwise the user is offered a resume.
	resumeAtStart(o: AppOptions): void {
		if (o.setup_pending_roots.length > 0) {
			this.resumeRoots = [...o.setup_pending_roots];
			const results = o.setup_pending_roots.map((r) => ({ root: r, key: pathKey(r) }));
			if (results.every((r) => this.d.results.has(r.key))) {
				for (const r of results) this.rootFinished(r.root, this.d.results.get(r.key) ?? null);
			} else {
				this.stage = 'error';
				this.resumable = true;
				this.message = { key: 'page.setup.pendingReview' };
			}
		} else if (o.auto_tag_pending_roots.length > 0) {
			this.stage = 'error';
			this.resumable = false;
			this.message = { key: 'page.setup.retryAutoTags' };
		} else if (o.auto_tag_review_roots.length > 0) {
			void this.#offerReview(o.auto_tag_review_roots);
		}
	}

	// The suggestions of an earlier first scan that are still to be reviewed.
	async #offerReview(roots: string[]): Promise<void> {
		const gen = this.#runs.next();
		try {
			const ids = await this.d.commands.photoIdsUnderRoots(roots);
			if (!this.#runs.isCurrent(gen)) return;
			if (ids.length === 0 || (await this.#suggestionsLeft(ids)) === 0) return void (await this.#saveReviewRoots([]));
			if (!this.#runs.isCurrent(gen)) return;
			this.photoIds = ids;
			this.noPhotos = false;
			this.stage = 'done';
			this.message = { key: 'page.setup.suggestionsReady' };
		} catch (e) {
			if (this.#runs.isCurrent(gen)) this.d.setSettingsWarning({ key: 'page.setup.reviewStateFailed', params: { error: this.d.shownError(e) } });
		}
	}

	async #suggestionsLeft(ids: number[]): Promise<number> {
		return (await this.d.commands.autoTagCounts(ids)).suggested;
	}

	async #saveReviewRoots(roots: string[]): Promise<void> {
		const current = this.d.takeOptions((await this.d.commands.getAppOptions()).options);
		if (current.auto_tag_review_roots.length === 0 && roots.length === 0) return;
		this.d.takeOptions(await this.d.commands.setAppOptions({ ...current, auto_tag_review_roots: roots }, { deferRescan: true }));
	}

	// The review opened from the notice has closed: the offer ends once no suggestion is left.
	async reviewClosed(): Promise<void> {
		if (this.stage !== 'done' || this.photoIds.length === 0) return;
		const gen = this.#runs.latest();
		try {
			if ((await this.#suggestionsLeft(this.photoIds)) > 0 || !this.#runs.isCurrent(gen)) return;
			this.stage = '';
			await this.#saveReviewRoots([]);
		} catch (e) {
			this.d.setSettingsWarning({ key: 'page.setup.reviewStateFailed', params: { error: this.d.shownError(e) } });
		}
	}

	// Completions run strictly one after the other.
	rootFinished(root: string, error: string | null): void {
		this.#queue = this.#queue
			.then(() => this.#complete(root, error))
			.catch((e) => this.d.setSettingsWarning({ key: 'page.setup.stateSaveFailed', params: { error: this.d.shownError(e) } }));
	}

	get idle(): Promise<void> {
		return this.#queue;
	}

	async #complete(root: string, error: string | null): Promise<void> {
		const current = this.d.takeOptions((await this.d.commands.getAppOptions()).options);
		const key = pathKey(root);
		if (!current.setup_pending_roots.some((r) => pathKey(r) === key)) return;
		if (error !== null) {
			this.resumeRoots = [...current.setup_pending_roots];
			this.resumable = true;
			this.stage = 'error';
			this.message = { key: 'page.setup.scanFailed', params: { error } };
			return;
		}
		const remaining = current.setup_pending_roots.filter((r) => pathKey(r) !== key);
		const saved = this.d.takeOptions(
			await this.d.commands.setAppOptions({ ...current, setup_pending_roots: remaining, setup_completed: remaining.length === 0 }, { deferRescan: true })
		);
		this.resumeRoots = remaining;
		if (remaining.length > 0) return;
		this.resumable = false;
		if (saved.auto_tag_pending_roots.length > 0) void this.runAutoTags(false);
		else {
			this.stage = 'done';
			this.message = { key: 'page.setup.done' };
		}
	}

	// ---- the model ----

	async prepareModel(): Promise<void> {
		const gen = this.#preps.next();
		this.#prepEverStarted = true;
		this.preparing = true;
		this.prepError = '';
		this.prepMessage = { key: 'page.setup.modelPreparing' };
		const { commands } = this.d;
		try {
			const first = this.#saw(await commands.autoTagStatus());
			if (!first.ready && !first.preparing) await commands.prepareAutoTagModel();
			while (this.#preps.isCurrent(gen)) {
				const s = this.#saw(await commands.autoTagStatus());
				if (!this.#preps.isCurrent(gen)) break;
				if (s.ready) {
					this.prepError = '';
					this.prepMessage = null;
					break;
				}
				if (!s.preparing && !s.running) {
					this.prepError = s.message ?? this.d.translate('page.setup.modelFailed');
					this.prepMessage = s.message ? { status: true, prefix: 'page.setup.modelFailed' } : { key: 'page.setup.modelFailed' };
					break;
				}
				this.prepMessage = s.message ? { status: true } : { key: 'page.setup.modelPreparing' };
				await this.#wait();
			}
		} catch (e) {
			if (gen === this.#preps.latest()) {
				const text = this.d.shownError(e);
				this.prepError = text;
				this.prepMessage = { text: `${this.d.translate('page.setup.modelFailed')}: ${text}` };
			}
		} finally {
			if (gen === this.#preps.latest()) this.preparing = false;
		}
	}

	// ---- suggestions for the first import's photos ----

	async runAutoTags(retry: boolean): Promise<void> {
		const roots = this.d.options().auto_tag_pending_roots;
		if (roots.length === 0 || this.busy) return;
		const gen = this.#runs.next();
		const live = () => this.#runs.isCurrent(gen);
		this.busy = true;
		this.noPhotos = false;
		this.stage = 'preparing';
		this.message = { key: 'page.setup.autoTagScanning' };
		const { commands } = this.d;
		try {
			const ids = await commands.photoIdsUnderRoots(roots);
			if (!live()) return;
			this.photoIds = ids;
			if (ids.length === 0) {
				this.stage = 'done';
				this.noPhotos = true;
				this.message = { key: 'page.setup.autoTagNoPhotos' };
				await this.#clearPendingAutoTags([]);
				return;
			}
			let status = this.#saw(await commands.autoTagStatus());
			if (!live()) return;
			if (!status.ready) {
				if (this.prepError && !retry) throw STATUS_FAILURE;
				if (retry || (!status.preparing && !this.preparing && !this.#prepEverStarted)) void this.prepareModel();
				this.stage = 'preparing';
				while (live() && !status.ready) {
					if (!status.preparing && !status.running && !this.preparing) throw STATUS_FAILURE;
					this.message = this.prepMessage ?? (status.message ? { status: true } : { key: 'page.setup.modelPreparing' });
					await this.#wait();
					if (!live()) return;
					status = this.#saw(await commands.autoTagStatus());
				}
			}
			if (!live()) return;
			await commands.startAutoTagScan(ids);
			if (!live()) return;
			this.stage = 'scanning';
			status = this.#saw(await commands.autoTagStatus());
			while (live() && status.running) {
				this.message = scanningText(status);
				await this.#wait();
				if (!live()) return;
				status = this.#saw(await commands.autoTagStatus());
			}
			if (!live()) return;
			// A run that went through every photo has finished, also when some of them could not
			// be analysed (they are counted as failed): the first scan ends with what was tagged.
			// A run that broke off (its worker failed, or it was stopped elsewhere) can be retried.
			const finished = status.done >= status.total;
			this.stage = finished ? 'done' : 'error';
			this.message = status.message ? { status: true } : { key: status.failed > 0 ? 'page.setup.someFailed' : 'page.setup.suggestionsReady' };
			if (finished) await this.#clearPendingAutoTags(ids.length > 0 ? roots : []);
		} catch (e) {
			if (live()) {
				this.stage = 'error';
				this.message = e === STATUS_FAILURE ? { status: true } : { text: this.d.shownError(e) };
			}
		} finally {
			if (gen === this.#runs.latest()) this.busy = false;
		}
	}

	// The run is over; its suggestions wait for review under `review` until they are reviewed.
	async #clearPendingAutoTags(review: string[]): Promise<void> {
		const current = this.d.takeOptions((await this.d.commands.getAppOptions()).options);
		this.d.takeOptions(await this.d.commands.setAppOptions({ ...current, auto_tag_pending_roots: [], auto_tag_review_roots: review }));
	}

	// ---- the notice's controls ----

	stop(): void {
		const run = this.#runs.next();
		this.busy = false;
		this.d.commands.stopAutoTagScan().catch((e) => {
			if (run === this.#runs.latest()) this.message = { text: this.d.shownError(e) };
		});
		this.stage = 'error';
		this.message = { key: 'page.setup.stopped' };
	}

	async resume(): Promise<void> {
		if (this.busy) return;
		this.busy = true;
		this.message = { key: 'page.setup.resuming' };
		try {
			await this.d.commands.retrySetupScans(this.resumeRoots);
			this.resumable = false;
			this.stage = 'scanning';
		} catch (e) {
			this.stage = 'error';
			this.message = { key: 'page.setup.resumeFailed', params: { error: this.d.shownError(e) } };
		} finally {
			this.busy = false;
		}
	}

	dismiss(): void {
		this.#runs.invalidate();
		const offered = this.stage === 'done' && this.photoIds.length > 0;
		this.stage = '';
		this.busy = false;
		this.prepError = '';
		if (offered)
			this.#saveReviewRoots([]).catch((e) =>
				this.d.setSettingsWarning({ key: 'page.setup.reviewStateFailed', params: { error: this.d.shownError(e) } })
			);
	}

	// Shown while a stage is set or the model is prepared (or failed), except while the
	// auto-tag status itself reports preparing (its own panel shows that).
	notice(status: AutoTagStatus | null, canReview: boolean): FirstScanNoticeView | null {
		const failed = this.stage === 'error' || this.prepError !== '';
		if (!(this.stage !== '' || this.preparing || this.prepError !== '') || status?.preparing) return null;
		let title: string;
		if (this.stage === 'preparing' || (this.stage === '' && this.preparing)) title = 'page.setup.preparingTags';
		else if (this.stage === 'scanning') title = 'page.setup.creatingTags';
		else if (failed) title = this.resumable ? 'page.setup.resumeAvailable' : 'page.setup.tagsFailed';
		else if (this.noPhotos) title = 'page.setup.tagsNone';
		else if (this.photoIds.length > 0) title = 'page.setup.tagsReady';
		else title = 'page.setup.folderDone';
		let button: FirstScanNoticeView['button'] = null;
		if (this.stage === 'error') {
			button = this.resumable
				? { label: 'page.setup.resume', action: 'resume', disabled: this.busy }
				: { label: 'page.setup.retryTags', action: 'retryTags', disabled: this.busy };
		} else if (this.stage === 'scanning') button = { label: 'page.stop', action: 'stop', disabled: false };
		else if (this.stage === 'done' && this.photoIds.length > 0) button = canReview ? { label: 'page.setup.reviewTags', action: 'review', disabled: false } : null;
		else if (this.prepError) button = { label: 'page.setup.retryTags', action: 'retryModel', disabled: this.preparing };
		return { title, text: this.#shown(this.stage !== '' ? this.message : this.prepMessage, status), button };
	}

	#saw(status: AutoTagStatus): AutoTagStatus {
		this.#seen = status;
		return status;
	}

	// The page's status when it tells the same state as the flow last saw (its message then in
	// the language of now), else the flow's own, newer one.
	#shown(text: FlowText | null, status: AutoTagStatus | null): ShownText | null {
		if (text === null || !('status' in text)) return text;
		const seen = this.#seen;
		const same =
			status !== null &&
			seen !== null &&
			status.running === seen.running &&
			status.preparing === seen.preparing &&
			status.done === seen.done &&
			status.total === seen.total &&
			status.failed === seen.failed &&
			status.prepare_stage === seen.prepare_stage;
		const message = (seen === null || same ? status?.message : seen.message) ?? '';
		return { text: text.prefix ? `${this.d.translate(text.prefix)}: ${message}` : message };
	}

	close(): void {
		this.#runs.close();
		this.#runs.invalidate();
		this.#preps.close();
		this.#preps.invalidate();
	}

	#wait(): Promise<void> {
		return new Promise((r) => this.d.timers.setTimeout(r, POLL_MS));
	}
}

function scanningText(s: AutoTagStatus): FlowText {
	if (s.current_file) return { key: 'page.setup.photosScanningCurrent', params: { filename: s.current_file, done: s.done, total: s.total } };
	if (s.message) return { status: true };
	return { key: 'page.setup.photosScanning', params: { done: s.done, total: s.total } };
}
