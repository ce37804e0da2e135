/* 感谢名单 */
var VXLO_SUPPORTERS = [
  {"name": "张三", "amount": "50", "avatar": "https://h/a.png"}, // 注释
  {"name": "Li", "amount": 20}
];
