// The records that the back end's commands reply and its events carry, as the page
// reads them. Stored records and most reply fields keep the back end's snake_case.
import type { AppOptions, MediaSort, ThumbnailLabel } from './options';

export type Id = number;

export interface ConfigReply {
	bench: boolean;
	interactive_throttle: boolean;
	roots: string[];
	// Commands this build answers with "not available".
	unavailable?: string[];
	// Where preparing automatic tagging would take the model from.
	auto_tag_model?: AutoTagModelSource;
}

export interface AutoTagModelSource {
	source: 'none' | 'folder' | 'download';
	folder: string | null;
	host: string | null;
	bytes: number | null;
}

export interface OptionsReply {
	options: AppOptions;
	warning: string | null;
	setup_explicitly_completed: boolean;
}

export type ShutdownPhase = 'idle' | 'stopping' | 'saving' | 'finished' | 'error';
export interface ShutdownStatus {
	phase: ShutdownPhase;
	message: string | null;
}

export type WorkerPhase = 'running' | 'pausing' | 'paused';
export interface WorkerPauseStatus {
	revision: number;
	import: { phase: WorkerPhase };
	thumbnails: { phase: WorkerPhase };
}

export type RootPolicy = 'once' | 'always' | 'excluded';
export interface RootSetting {
	path: string;
	policy: RootPolicy;
}

export type PrepareVideoReply = 'native' | 'proxy' | 'unsupported' | 'not found';

export interface FilterArg {
	star?: boolean;
	video?: boolean;
	photos_only?: boolean;
	geo?: boolean;
	has_faces?: boolean;
	person_id?: Id | null;
	include_media_id?: Id | null;
	from?: number | null;
	to?: number | null;
	text?: string;
}

export interface TimelineRow {
	year: number;
	month: number;
	photos: number;
	videos: number;
}

export interface AutoTagRow {
	media_id: Id;
	concept_id: string;
	label: string;
	score: number;
	status: 'suggested' | 'accepted' | 'rejected';
}

export interface Edit {
	crop?: [number, number, number, number];
	contrast?: number;
	color?: number;
	fill?: number;
	highlights?: number;
	shadows?: number;
	temp?: number;
	straighten?: number;
	effect?: 'bw' | 'sepia' | 'warm' | 'tint' | 'filtered_bw';
	effect_color?: [number, number, number];
	saturation?: number;
	sharpen?: number;
	glow?: number;
	focus?: { kind: 'soft' | 'bw' | 'grad'; x: number; y: number; size: number; amount: number; color: unknown };
	redeye?: [number, number, number, number][];
	retouch?: [number, number, number, number, number][];
	trim?: [number, number];
}

export interface PreviewFilter {
	tables: [number[], number[], number[]];
	matrix: number[] | null;
	sharpen: number;
	glow: number;
}

export interface MediaInfo {
	filename: string;
	folder_id: Id;
	folder: string;
	width?: number;
	height?: number;
	taken_at: number | null;
	camera: string | null;
	size: number;
	duration_ms: number | null;
	sample_duration_ms: number | null;
	tags: string[];
	auto_tags: AutoTagRow[];
	edit: Edit | null;
	filter: PreviewFilter | null;
}

export interface CaptionRow {
	id: Id;
	filename: string;
	width: number;
	height: number;
	tags: string[];
}

export interface FolderChildren {
	entries: { name: string; path: string }[];
	error: string | null;
}

export interface EditHistory {
	past: Edit[];
	future: Edit[];
}

export interface ResetEditsReply {
	reset: Id[];
	failed: string[];
	recovered: string[];
	needs_rescan: string[];
}

export type PhotoMetadata = 'keep' | 'without_location' | 'none';
export type ExportReply = [done: number, failures: string[]];

export interface DuplicateReviewStatus {
	state: 'idle' | 'running' | 'done' | 'error';
	checked: number;
	total: number;
	groups: number;
	skipped: number;
	error: string | null;
}

export interface DuplicateItem {
	id: Id;
	filename: string;
	folder: string;
	path: string;
	kind: 0 | 1;
	size: number;
	has_annotations: boolean;
}

export interface DuplicateGroup {
	keep_id: Id;
	items: DuplicateItem[];
}

export interface DuplicateActionReply {
	completed: Id[];
	failed: { id: Id; message: string; alreadyTrashed: boolean }[];
	groups: DuplicateGroup[];
}

export type RemoveAction = 'exclude' | 'trash';
export interface RemoveReply {
	completed: Id[];
	failed: { id?: Id; message: string }[];
}

export interface FaceStatus {
	available: boolean;
	running: boolean;
	processed: number;
	total: number;
	detected: number;
	// Photos that could not be analysed (`list_face_failures` names them).
	failed: number;
	error: string | null;
	provider: string | null;
	// Why a running scan holds back: 'thumbnails' while queued thumbnails go first.
	waiting: 'thumbnails' | null;
	// Why recognition cannot run (not an error): the model files are missing from `folder`, or are
	// there and cannot be used (`detail` says why).
	unavailable?: FaceUnavailable | null;
}

// A photo that could not be analysed, and why, worded in the back end's language when asked.
export interface FaceFailure {
	media_id: Id;
	path: string;
	reason: string;
}

export interface FaceUnavailable {
	reason: 'models_missing' | 'models_unusable';
	folder: string;
	// The names of the two model files.
	files: string[];
	detail: string | null;
}

// The reply of the face edits: null, or the warning of a change saved whose sidecar could not be written.
export type FaceEditReply = null | { warning: string };

export interface PersonRow {
	id: Id;
	name: string | null;
	face_count: number;
	photo_count: number;
	representative_face_id: Id | null;
}

export interface FaceRow {
	id: Id;
	media_id: Id;
	person_id: Id | null;
	person_name: string | null;
	suggested_person_id: Id | null;
	suggested_person_name: string | null;
	// x, y, w, h as fractions of the upright photo; null for a number that is not finite.
	bbox: [number | null, number | null, number | null, number | null];
	ignored: boolean;
}

export interface AutoTagStatus {
	ready: boolean;
	preparing: boolean;
	running: boolean;
	queued: boolean;
	done: number;
	total: number;
	failed: number;
	skipped: number;
	not_image: number;
	current_file: string | null;
	message: string | null;
	device: string | null;
	prepare_stage: string | null;
	prepare_done: number | null;
	prepare_total: number | null;
	prepare_unit: string | null;
}

export interface AutoTagCounts {
	suggested: number;
	accepted: number;
	rejected: number;
	completed: number;
	error: number;
}

export interface AutoTagChange {
	changed: number;
	warnings: string[];
}

export interface SemanticHit {
	media_id: Id;
	filename: string;
	score: number;
}

export interface FastIndexStatus {
	available: boolean;
	enabled: boolean;
	enabling: boolean;
	message: string | null;
}

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';
export interface UpdateStatus {
	phase: UpdatePhase;
	currentVersion: string;
	version: string | null;
	notes: string | null;
	downloadedBytes: number;
	totalBytes: number | null;
	error: string | null;
}

export type { MediaSort, ThumbnailLabel };
