// The runtime's package ships its types under a path its exports do not name; its interface is
// the common one.
declare module "onnxruntime-web" {
  export * from "onnxruntime-common";
}
