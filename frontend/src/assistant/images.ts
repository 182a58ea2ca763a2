// Images attached to a question are re-encoded before they go anywhere: a
// JPEG of at most 1280 px on its long side, transparency turned white.

export interface PreparedImage {
  mediaType: "image/jpeg";
  /** The JPEG bytes in standard base64. */
  base64: string;
  /** The same image as a data URL. */
  previewUrl: string;
}

export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;
export const MAX_IMAGE_SIDE = 1280;
export const MAX_IMAGES = 4;

/** The encoded size of an image of the given size. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function decode(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("无法处理图片"));
    };
    image.src = url;
  });
}

export async function prepareImageAttachment(file: File): Promise<PreparedImage> {
  if (!file.type.startsWith("image/")) throw new Error("不是图片文件");
  if (file.size > MAX_IMAGE_BYTES) throw new Error("图片太大，请先裁剪或压缩后再试");
  const image = await decode(file);
  const { width, height } = scaledSize(image.naturalWidth || image.width, image.naturalHeight || image.height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("无法处理图片");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, width, height);
  context.drawImage(image, 0, 0, width, height);
  const previewUrl = canvas.toDataURL("image/jpeg", 0.8);
  const base64 = previewUrl.slice(previewUrl.indexOf(",") + 1);
  if (base64 === "" || !previewUrl.startsWith("data:image/jpeg")) throw new Error("图片编码失败");
  return { mediaType: "image/jpeg", base64, previewUrl };
}

export interface AttachOutcome {
  images: PreparedImage[];
  /** The status line after attaching: null empties it, undefined leaves it. */
  status: string | null | undefined;
}

/**
 * Attaches what there is room for, one file after another; the last failure
 * wins the status line.
 */
export async function attachImages(
  current: readonly PreparedImage[],
  files: readonly File[],
  prepare: (file: File) => Promise<PreparedImage>,
  tooManyText: string,
): Promise<AttachOutcome> {
  const images = files.filter((file) => file.type.startsWith("image/"));
  if (current.length >= MAX_IMAGES) return { images: [...current], status: tooManyText };
  const room = MAX_IMAGES - current.length;
  const taken = images.slice(0, room);
  let status: string | null | undefined = images.length > room ? tooManyText : undefined;
  const prepared: PreparedImage[] = [];
  for (const file of taken) {
    try {
      prepared.push(await prepare(file));
    } catch (error) {
      status = error instanceof Error ? error.message : String(error);
    }
  }
  if (prepared.length > 0 && images.length <= room) status = null;
  return { images: [...current, ...prepared], status };
}
